// The program's sounds and their player, with a stand-in for the sound card: every sound is a
// well-formed WAV of its own, names are matched without regard to case, a sound stops the one
// playing, and a name the program does not have is an error that stops nothing.
#include <gtest/gtest.h>

#include <QSet>
#include <QtEndian>
#include <stdexcept>

#include "app/ui/sound/sound_player.h"
#include "app/ui/sound/sounds.h"

namespace ui {
namespace {

quint32 u32(const QByteArray& b, int at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 u16(const QByteArray& b, int at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}

TEST(Sounds, EachNameIsAWellFormedWaveOfItsOwn) {
    QStringList expected{"TADA", "RING", "ALTA", "BAJA"};
    for (int i = 1; i <= 10; ++i) expected << QStringLiteral("NOTIFICADOR%1").arg(i);
    QStringList names = soundResourceNames();
    names.sort();
    expected.sort();
    EXPECT_EQ(names, expected);
    QSet<QByteArray> distinct;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray w = soundWave(name);
        ASSERT_GT(w.size(), 44);
        EXPECT_EQ(w.left(4), "RIFF");
        EXPECT_EQ(u32(w, 4), static_cast<quint32>(w.size() - 8));
        EXPECT_EQ(w.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(u16(w, 20), 1);  // PCM
        EXPECT_EQ(u16(w, 22), 1);  // mono
        EXPECT_EQ(u32(w, 24), static_cast<quint32>(kSoundSampleRate));
        EXPECT_EQ(u16(w, 34), 16);
        EXPECT_EQ(w.mid(36, 4), "data");
        EXPECT_EQ(u32(w, 40), static_cast<quint32>(w.size() - 44));
        // Between a tenth of a second and two seconds, and not silent.
        const double seconds = (w.size() - 44) / 2.0 / kSoundSampleRate;
        EXPECT_GT(seconds, 0.1);
        EXPECT_LT(seconds, 2.0);
        qint16 loudest = 0;
        for (int at = 44; at + 1 < w.size(); at += 2)
            loudest = std::max<qint16>(loudest, qFromLittleEndian<qint16>(w.constData() + at));
        EXPECT_GT(loudest, 8000);
        distinct.insert(w);
    }
    EXPECT_EQ(distinct.size(), names.size());
    // Names as the settings hold them.
    EXPECT_EQ(soundWave("Tada"), soundWave("TADA"));
    EXPECT_EQ(soundWave("notificador10"), soundWave("NOTIFICADOR10"));
    EXPECT_TRUE(soundWave("NOTIFICADOR11").isEmpty());
    EXPECT_TRUE(soundWave("").isEmpty());
}

class RecordingDevice : public SoundDevice {
  public:
    explicit RecordingDevice(QStringList& log) : log_(log) {}
    void stop() override { log_ << "stop"; }
    void play(const QByteArray& wav) override {
        log_ << (wav == soundWave("Ring") ? "play RING" : "play other");
    }

  private:
    QStringList& log_;
};

TEST(SoundPlayer, StopsWhatPlaysThenPlaysAndRefusesAnUnknownName) {
    QStringList log;
    SoundPlayer player(std::make_unique<RecordingDevice>(log));
    player.Reproducir_Sonido("ring");
    player.Reproducir_Sonido("Ring");
    EXPECT_EQ(log, (QStringList{"stop", "play RING", "stop", "play RING"}));
    log.clear();
    try {
        player.Reproducir_Sonido("Bell");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The program has no sound named \"Bell\".");
    }
    EXPECT_TRUE(log.isEmpty());  // what plays goes on
}

TEST(SoundPlayer, TheAudioDeviceStartsAndStopsWithoutAnOutput) {
    // Headless test machines have no sound card: nothing plays, nothing fails.
    auto device = makeAudioDevice();
    device->play(soundWave("Tada"));
    device->stop();
    device->play(QByteArray("RIFF"));
}

}  // namespace
}  // namespace ui
