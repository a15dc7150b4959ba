// The sound player and the audio device; see sound_player.h.
#include "app/ui/sound/sound_player.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <stdexcept>

#include "app/ui/sound/sounds.h"

namespace ui {

namespace {

// Size of the header that wave() writes: 12 bytes of RIFF/WAVE, 24 of format chunk and 8 of data
// chunk heading. The sink takes bare samples, so play() skips it.
constexpr qsizetype kWaveHeaderSize = 44;

class AudioDevice : public SoundDevice {
  public:
    void stop() override {
        // The sink reads from the buffer through a raw pointer, so it must stop and go before the
        // buffer does. With nothing playing, both pointers are null and this does nothing.
        if (sink_) sink_->stop();
        sink_.reset();
        buffer_.reset();
    }
    void play(const QByteArray& wav) override {
        stop();
        const QAudioDevice out = QMediaDevices::defaultAudioOutput();
        if (out.isNull() || wav.size() <= kWaveHeaderSize) return;
        QAudioFormat format;
        // Must match what wave() writes: with the header cut off, nothing else tells the sink the
        // format.
        format.setSampleRate(kSoundSampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!out.isFormatSupported(format)) return;
        buffer_ = std::make_unique<QBuffer>();
        buffer_->setData(wav.mid(kWaveHeaderSize));
        buffer_->open(QIODevice::ReadOnly);
        sink_ = std::make_unique<QAudioSink>(out, format);
        sink_->start(buffer_.get());
    }
    ~AudioDevice() override { stop(); }

  private:
    std::unique_ptr<QBuffer> buffer_;
    std::unique_ptr<QAudioSink> sink_;
};

}  // namespace

std::unique_ptr<SoundDevice> makeAudioDevice() {
    return std::make_unique<AudioDevice>();
}

void SoundPlayer::Reproducir_Sonido(const QString& name) {
    // Looked up before the device is touched, so an unknown name throws while the current sound
    // plays on.
    const QByteArray wav = soundWave(name);
    if (wav.isEmpty())
        throw std::runtime_error(
            QStringLiteral("The program has no sound named \"%1\".").arg(name).toStdString());
    device_->stop();
    device_->play(wav);
}

}  // namespace ui
