// The audio window over the engine's own tracks, for tests that insert
// real files: a fake sound device and clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/fakes.h"
#include "ui/audio/audio_editor_dlg.h"

inline CAudioEditorDlg* engine_audio_window(Clock* clock) {
  AudioPlayer::Deps deps;
  deps.make_sink = [] { return std::make_unique<FakeAudioSink>(); };
  deps.clock = clock;
  return new CAudioEditorDlg(std::move(deps));
}

// Its track stopped, shown in the editor layout at the slider's place.
inline void show_editor_at(CAudioEditorDlg& w, int slider) {
  AudioPlayer& p = w.player();
  p.StopPlay();
  w.show();
  w.button(1202)->click();
  ASSERT_TRUE(p.editor_mode());
  p.Seek(slider);
}
