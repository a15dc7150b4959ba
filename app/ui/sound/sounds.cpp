// The program's sounds, made from tones; see sounds.h.
#include "app/ui/sound/sounds.h"

#include <QtEndian>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

namespace ui {

namespace {

struct Tone {
    double hz;  // 0: silence
    int ms;
};

// Built on the first call and then shared. Keys must be upper case, because soundWave()
// upper-cases the name before the lookup. The map sorts them as text, so NOTIFICADOR10 comes
// before NOTIFICADOR2.
const std::map<QString, std::vector<Tone>>& recipes() {
    static const std::map<QString, std::vector<Tone>> r = [] {
        std::map<QString, std::vector<Tone>> m{
            {QStringLiteral("TADA"), {{523.25, 120}, {0, 30}, {783.99, 380}}},
            {QStringLiteral("RING"),
             {{880, 80}, {660, 80}, {880, 80}, {660, 80}, {0, 120}, {880, 80}, {660, 80}}},
            {QStringLiteral("ALTA"), {{1046.5, 250}}},
            {QStringLiteral("BAJA"), {{261.63, 300}}},
        };
        // Ten notifiers: two notes each, a step higher each time.
        for (int i = 1; i <= 10; ++i) {
            // A semitone per step: i = 1 gives 440 Hz and i = 10 about 740 Hz. The second note is
            // half as high again, so 440 is followed by 660.
            const double base = 440.0 * std::pow(2.0, (i - 1) / 12.0);
            m[QStringLiteral("NOTIFICADOR%1").arg(i)] = {{base, 110}, {0, 20}, {base * 1.5, 180}};
        }
        return m;
    }();
    return r;
}

void put16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

QByteArray wave(const std::vector<Tone>& tones) {
    QByteArray pcm;
    for (const Tone& t : tones) {
        const int n = kSoundSampleRate * t.ms / 1000;
        const int fade = kSoundSampleRate / 200;  // 5 ms: no clicks at the edges
        for (int i = 0; i < n; ++i) {
            double v = 0;
            if (t.hz > 0) {
                // Rises from 0 at the first sample to 1, then falls back to 0 at the last, so
                // neighbouring tones join at silence. The 0.4 keeps peaks near 13107, well inside
                // 16 bits.
                const double edge = std::min({1.0, double(i) / fade, double(n - 1 - i) / fade});
                v = 0.4 * edge * std::sin(2 * std::numbers::pi * t.hz * i / kSoundSampleRate);
            }
            put16(pcm, static_cast<quint16>(static_cast<qint16>(std::lround(v * 32767))));
        }
    }
    QByteArray out;
    out += "RIFF";
    // The RIFF size leaves out its own 8 leading bytes: 44 of header less 8 is 36, plus the
    // samples.
    put32(out, static_cast<quint32>(36 + pcm.size()));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kSoundSampleRate);
    // Bytes per second, then bytes per sample frame, then bits per sample; all three follow from
    // 16-bit mono and must change together.
    put32(out, kSoundSampleRate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, static_cast<quint32>(pcm.size()));
    return out + pcm;
}

}  // namespace

QStringList soundResourceNames() {
    QStringList names;
    for (const auto& [name, tones] : recipes()) names << name;
    return names;
}

// The wave is computed anew on each call. An empty result means the name is unknown, which
// SoundPlayer turns into an exception.
QByteArray soundWave(const QString& name) {
    const auto it = recipes().find(name.toUpper());
    return it == recipes().end() ? QByteArray() : wave(it->second);
}

}  // namespace ui
