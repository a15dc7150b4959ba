// Plays one of the program's sounds without waiting, stopping any sound still playing. The sound
// goes to a device: the default audio output, or a stand-in in tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace ui {

class SoundDevice {
  public:
    virtual ~SoundDevice() = default;
    virtual void stop() = 0;
    // Starts `wav` (as soundWave gives it) and returns at once.
    virtual void play(const QByteArray& wav) = 0;
};

// The system's default audio output through Qt Multimedia; with no output it plays nothing.
std::unique_ptr<SoundDevice> makeAudioDevice();

class SoundPlayer {
  public:
    explicit SoundPlayer(std::unique_ptr<SoundDevice> device) : device_(std::move(device)) {}

    // Reproducir_Sonido: the named sound (case ignored). Throws std::runtime_error naming it
    // when the program has no such sound; nothing is stopped then.
    void Reproducir_Sonido(const QString& name);

  private:
    std::unique_ptr<SoundDevice> device_;
};

}  // namespace ui
