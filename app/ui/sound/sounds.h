// The sounds the program carries, by name: TADA, RING, ALTA, BAJA and NOTIFICADOR1 to
// NOTIFICADOR10. Each is a short WAV (16-bit PCM, mono) made from a few tones of its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ui {

inline constexpr int kSoundSampleRate = 22050;

// The names in upper case.
QStringList soundResourceNames();

// The WAV data of the named sound (the name's case is ignored); empty when there is none.
QByteArray soundWave(const QString& name);

}  // namespace ui
