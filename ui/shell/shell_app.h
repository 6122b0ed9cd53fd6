// The program: Qt application, platform seams, settings, main window and
// the files named on the command line; returns the exit code.
#pragma once

class QObject;

int run_tamsel(int argc, char** argv);

// From now until owner goes, every modal dialog that opens is ended as if
// cancelled: a SIGTERM's close meets nobody to answer its questions.
void end_modal_dialogs_from_now(QObject* owner);
