/*
 * Runs the fed sink's device side on a QThread of its own: open() starts the thread once, with a
 * worker object and a precise timer that calls tick() there every kTickMs ms while playing, and
 * on_device() carries every device call to it. The device is the default Qt output with a buffer
 * of max_lead() bytes, its play position taken from processed time and the bytes still queued.
 */
#include "platform_qt/qt_audio_sink.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "foundation/trace.h"

QtAudioSink::QtAudioSink() = default;

QtAudioSink::~QtAudioSink() {
  if (!thread_) return;
  // The device and its timer end on their own thread.
  on_device([this] {
    close_on_device();
    delete timer_;
    timer_ = nullptr;
  });
  thread_->quit();
  thread_->wait();
  delete worker_;
}

bool QtAudioSink::format_of(int rate, int channels, int bits, QAudioFormat* format) {
  if (rate < 1 || channels < 1 || !format) return false;
  QAudioFormat::SampleFormat sample;
  if (bits == 8)
    sample = QAudioFormat::UInt8;
  else if (bits == 16)
    sample = QAudioFormat::Int16;
  else
    return false;
  format->setSampleRate(rate);
  format->setChannelCount(channels);
  format->setSampleFormat(sample);
  return true;
}

uint64_t QtAudioSink::played_bytes(int64_t usecs, uint64_t taken, int64_t queued, int rate, int block) {
  if (rate < 1 || block < 1) return 0;
  // Whole sample frames: a partial one would put the play position inside
  // a sample.
  const uint64_t frames = uint64_t(std::max<int64_t>(usecs, 0)) * uint64_t(rate) / 1000000u;
  uint64_t played = frames * uint64_t(block);
  const uint64_t held = uint64_t(std::max<int64_t>(queued, 0));
  played = std::min(played, taken > held ? taken - held : 0);
  return played - played % uint64_t(block);
}

bool QtAudioSink::open(int rate, int channels, int bits) {
  QAudioFormat format;
  // The format is checked here so that an unsupported one starts no thread.
  if (!format_of(rate, channels, bits, &format)) {
    trace("QtAudioSink::open (): unsupported format (%d Hz, %d channels, %d bits)", rate, channels, bits);
    return false;
  }
  start_thread();
  return FedAudioSink::open(rate, channels, bits);
}

void QtAudioSink::start_thread() {
  if (thread_) return;
  thread_ = std::make_unique<QThread>();
  worker_ = new QObject;
  // The worker is moved before the thread starts; as connection context it makes the timer and
  // state slots run on that thread.
  worker_->moveToThread(thread_.get());
  thread_->start();
  on_device([this] {
    // Made inside on_device() so the timer belongs to the device thread, where its timeouts are
    // delivered.
    timer_ = new QTimer;
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, worker_, [this] { tick(); });
  });
}

void QtAudioSink::on_device(const std::function<void()>& f) {
  // Runs inline before the thread exists or when already on it; a blocking queued call to one's
  // own thread would never return.
  if (!thread_ || QThread::currentThread() == thread_.get()) {
    f();
    return;
  }
  // The call blocks until f has run, so f, captured by reference, outlives it.
  QMetaObject::invokeMethod(worker_, [&f] { f(); }, Qt::BlockingQueuedConnection);
}

bool QtAudioSink::device_open_pcm(int rate, int channels, int bits, int buffer_bytes) {
  QAudioFormat format;
  return format_of(rate, channels, bits, &format) && device_open(format, buffer_bytes);
}

bool QtAudioSink::device_open(const QAudioFormat& format, int buffer_bytes) {
  if (!QCoreApplication::instance()) {
    trace("QtAudioSink::open (): %s", "no QCoreApplication");
    return false;
  }
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) {
    trace("QtAudioSink::open (): %s", "no audio output device");
    return false;
  }
  if (!device.isFormatSupported(format)) {
    trace("QtAudioSink::open (): format not supported by %s", device.description().toUtf8().constData());
    return false;
  }
  sink_ = std::make_unique<QAudioSink>(device, format);
  // The device's buffer is what the sink hands ahead: a larger one would
  // wait to fill before it starts.
  sink_->setBufferSize(buffer_bytes);
  // Once it has played, a device that goes idle has run dry (the next
  // write makes it active again).
  QObject::connect(sink_.get(), &QAudioSink::stateChanged, worker_, [this](QAudio::State state) {
    if (state == QAudio::IdleState && sink_ && running())
      trace("QtAudioSink: %s after %.3f s", "the device ran dry", double(sink_->processedUSecs()) * 1e-6);
  });
  return true;
}

void QtAudioSink::device_close() {
  sink_.reset();
  // io_ is owned by the sink, so it is cleared along with it.
  io_ = nullptr;
}

bool QtAudioSink::device_start() {
  if (!sink_) return false;
  io_ = sink_->start();
  return io_ != nullptr;
}

void QtAudioSink::device_suspend() {
  if (sink_) sink_->suspend();
}

void QtAudioSink::device_resume() {
  if (sink_) sink_->resume();
}

void QtAudioSink::ticking(bool on) {
  if (!timer_) return;
  if (on)
    timer_->start(kTickMs);
  else
    timer_->stop();
}

void QtAudioSink::device_stop() {
  if (!sink_) return;
  // Dropped first, so that stopping does not wait for the queue to play.
  sink_->reset();
  sink_->stop();
  io_ = nullptr;
}

int QtAudioSink::device_bytes_free() { return sink_ && io_ ? int(sink_->bytesFree()) : 0; }

int QtAudioSink::device_write(const uint8_t* bytes, int n) {
  if (!io_) return 0;
  const qint64 k = io_->write(reinterpret_cast<const char*>(bytes), n);
  return k > 0 ? int(k) : 0;
}

uint64_t QtAudioSink::device_played(uint64_t taken) {
  if (!sink_) return 0;
  const int64_t queued = int64_t(sink_->bufferSize()) - int64_t(sink_->bytesFree());
  return played_bytes(sink_->processedUSecs(), taken, queued, rate(), block());
}
