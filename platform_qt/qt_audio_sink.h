// Sound output on the default device through Qt 6 Multimedia (its own
// library, tamsel_platform_qt, built when Qt is found; nothing of the
// engine links it).
//
// What the caller provides: a QCoreApplication (a QGuiApplication or
// QApplication will do) made before open() and alive until the sink is
// destroyed. Any thread may call: the QAudioSink lives on a QThread the
// sink starts at open() (Qt's timers work only on threads Qt started),
// whose timer feeds the device every few milliseconds; the caller's thread
// reads the play position from words that thread publishes and never
// waits on the device for it.
//
// Without an output device, or with a format the device refuses, open()
// returns false after a trace message: DSAudio over it stays closed and
// playback is silent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/fed_audio_sink.h"

class QAudioFormat;
class QAudioSink;
class QIODevice;
class QObject;
class QThread;
class QTimer;

class QtAudioSink : public FedAudioSink {
 public:
  QtAudioSink();
  ~QtAudioSink() override;
  QtAudioSink(const QtAudioSink&) = delete;
  QtAudioSink& operator=(const QtAudioSink&) = delete;

  bool open(int rate, int channels, int bits) override;

  // The device format of interleaved PCM: 8 bits unsigned, 16 bits signed.
  // False (format untouched) for any other depth or a rate or channel
  // count below 1.
  static bool format_of(int rate, int channels, int bits, QAudioFormat* format);
  // Bytes played of `taken` bytes handed over, from the device's processed
  // time (usecs) and what it still holds (queued): the smaller reading, in
  // whole sample frames of `block` bytes.
  static uint64_t played_bytes(int64_t usecs, uint64_t taken, int64_t queued, int rate, int block);
  // Milliseconds between two top-ups of the device.
  static constexpr int kTickMs = 5;

 protected:
  void on_device(const std::function<void()>& f) override;
  void ticking(bool on) override;
  // The device, one call each, on the device's thread; a test stands in
  // for them to run the ring without one.
  virtual bool device_open(const QAudioFormat& format, int buffer_bytes);
  bool device_open_pcm(int rate, int channels, int bits, int buffer_bytes) override;
  void device_close() override;
  bool device_start() override;
  void device_suspend() override;
  void device_resume() override;
  void device_stop() override;
  int device_bytes_free() override;
  int device_write(const uint8_t* bytes, int n) override;
  uint64_t device_played(uint64_t taken) override;

 private:
  void start_thread();
  std::unique_ptr<QThread> thread_;
  QObject* worker_ = nullptr;  // lives on thread_
  QTimer* timer_ = nullptr;    // lives on thread_
  std::unique_ptr<QAudioSink> sink_;
  QIODevice* io_ = nullptr;  // owned by sink_
};
