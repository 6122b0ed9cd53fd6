/*
 * Registers the audio player as a tool, adds the audio configure command, and installs the
 * program's hook for playing a file. The tool wrapper reaches the editor window only through a
 * QPointer, so close, busy check and stop do nothing once that window is gone. The window's close
 * callback tells the registry first and then deletes the wrapper.
 */
#include "ui/audio/audio_player_tool.h"

#include <QPointer>

#include "app/shell/command_ids.h"
#include "app/shell/editor_app.h"
#include "ui/audio/audio_dialogs.h"
#include "ui/audio/audio_editor_dlg.h"

namespace {

class AudioPlayerTool : public ToolWindow {
 public:
  explicit AudioPlayerTool(CAudioEditorDlg* w) : w_(w) {}
  void close() override {
    if (w_) w_->close();
  }
  bool is_busy() const override { return w_ && w_->save_running(); }
  void stop_job() override {
    if (w_) w_->stop_save();
  }
  CAudioEditorDlg* window() const { return w_; }

 private:
  // Becomes null when the window is destroyed, which is what the null checks above rely on.
  QPointer<CAudioEditorDlg> w_;
};

}  // namespace

void register_audio_player(CEditorApp* app) {
  app->tools().add(
      cmd::kAudioPlayer,
      [](std::function<void()> closed) -> ToolWindow* {
        // The program's player feeds its sound from a thread of its own.
        AudioPlayer::Deps deps;
        deps.feed_thread = true;
        auto* w = new CAudioEditorDlg(std::move(deps));
        auto* tool = new AudioPlayerTool(w);
        w->SetCloseCallback([tool, closed] {
          closed();
          delete tool;
        });
        w->show();
        return tool;
      },
      ToolRerun::Nothing);
  app->commands().add(cmd::kAudioConfigure, [app] {
    CAudioConfigDlg dlg([app] { app->UpdateVolumeSlider(); });
    dlg.exec();
  });
  app->set_audio_player([app](const std::string& path) {
    // The player is opened first when it is not open; the track then goes to whichever window the
    // registry holds, which is brought forward.
    if (!app->tools().is_open(cmd::kAudioPlayer)) app->tools().run(cmd::kAudioPlayer);
    if (auto* tool = dynamic_cast<AudioPlayerTool*>(app->tools().window(cmd::kAudioPlayer)))
      if (CAudioEditorDlg* w = tool->window()) {
        w->OpenTrack(path);
        w->raise();
      }
  });
}
