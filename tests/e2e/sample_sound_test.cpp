// The sample game's sound, observed through the WAV capture.
#include "runtime/types.h"
#include "tests/e2e/sample_frames.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace marlix::test {
namespace {

#define REQUIRE_SAMPLE(install)                                                                    \
    if (!(install).ready()) GTEST_SKIP() << "the sample program is not built"

const std::string vblank_stop = "VBlank diagnostic stop at " + std::to_string(golden_vblank);

// No sound device: SDL is given a driver name it does not have, so the capture runs on the
// guest clock alone, as in a headless run on a machine without sound.
SampleOptions capturing(const std::filesystem::path& wav, const char* driver = "marlix-none") {
    SampleOptions o;
    o.stop_vblank = golden_vblank;
    o.environment = {{"MARLIX_SHUTDOWN_DIAG", "1"},
                     {"MARLIX_AUDIO_DIAG", "1"},
                     {"MARLIX_AUDIO_WAV", wav.string()},
                     {"SDL_AUDIODRIVER", driver}};
    return o;
}

struct Wav {
    u32 data_bytes = 0;
    std::vector<i16> samples; // interleaved left, right
};

u32 word(const std::string& b, std::size_t at) {
    return static_cast<u8>(b[at]) | static_cast<u8>(b[at + 1]) << 8 |
           static_cast<u8>(b[at + 2]) << 16 | static_cast<u32>(static_cast<u8>(b[at + 3])) << 24;
}

std::optional<Wav> parse_wav(const std::string& bytes) {
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0)
        return std::nullopt;
    Wav w;
    w.data_bytes = word(bytes, 40);
    if (word(bytes, 4) != w.data_bytes + 36 || bytes.size() != 44u + w.data_bytes)
        return std::nullopt;
    w.samples.resize(w.data_bytes / 2);
    std::memcpy(w.samples.data(), bytes.data() + 44, w.data_bytes);
    return w;
}

u64 fnv1a(const std::string& bytes) {
    u64 h = 0xCBF29CE484222325ull;
    for (char c : bytes) h = (h ^ static_cast<u8>(c)) * 0x100000001B3ull;
    return h;
}

// The strongest whole frequency in [low, high] Hz of a stretch of one signal.
int dominant_frequency(const std::vector<double>& signal, int low, int high) {
    int best = 0;
    double best_power = -1;
    for (int f = low; f <= high; ++f) {
        const double w = 2 * M_PI * f / 44100.0;
        double re = 0, im = 0;
        for (std::size_t n = 0; n < signal.size(); ++n) {
            re += signal[n] * std::cos(w * n);
            im -= signal[n] * std::sin(w * n);
        }
        if (re * re + im * im > best_power) {
            best_power = re * re + im * im;
            best = f;
        }
    }
    return best;
}

// The melody plays on the left at full and on the right at a quarter; the drone is the same on
// both sides, so 4R - L leaves the drone alone.
std::vector<double> stretch(const Wav& w, u64 first, u64 frames, bool drone) {
    std::vector<double> out;
    for (u64 f = first; f < first + frames && 2 * f + 1 < w.samples.size(); ++f) {
        const double l = w.samples[2 * f], r = w.samples[2 * f + 1];
        out.push_back(drone ? 4 * r - l : l);
    }
    return out;
}

std::string golden_hash_path(const char* name = "sample_sound") {
    return std::string(MARLIX_E2E_GOLDEN_DIR) + "/" + name + ".fnv1a";
}

void expect_golden_hash(const std::string& bytes, const char* name) {
    std::ostringstream hash;
    hash << std::hex << fnv1a(bytes) << "\n";
    if (std::getenv("MARLIX_E2E_REGENERATE") != nullptr) {
        std::ofstream(golden_hash_path(name)) << hash.str();
        return;
    }
    EXPECT_EQ(read_file(golden_hash_path(name)), hash.str()) << name;
}

TEST(SampleSound, CaptureIsTheSameEveryRunAndMatchesTheGoldenHash) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const auto wav = install.path() / "sound.wav";
    const SampleResult first = install.run(capturing(wav));
    EXPECT_TRUE(stopped_cleanly(first.child, vblank_stop));
    EXPECT_NE(first.child.err.find("[audio-host] waveOutOpen failed code="), std::string::npos);
    const std::string bytes = read_file(wav);
    ASSERT_TRUE(parse_wav(bytes)) << "a complete capture";
    EXPECT_GT(bytes.size(), 44u + 4 * 44'100 * 3) << "more than three of the four seconds";

    SampleOptions threaded = capturing(wav);
    threaded.raster_threads = 4;
    const SampleResult second = install.run(threaded);
    EXPECT_TRUE(stopped_cleanly(second.child, vblank_stop));
    EXPECT_TRUE(read_file(wav) == bytes) << "the capture depends on the guest clock alone";

    expect_golden_hash(bytes, "sample_sound");
}

// Cross held from 120 vblanks after the boot movie keys the SAS voice on once. The sound effect is
// mixed into the melody's buffers, and the clock is virtual, so the capture with the press is the
// one without it plus the effect: the same samples up to the press, others after it.
TEST(SampleSound, CrossAddsTheSoundEffectToTheCapture) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const auto plain_path = install.path() / "plain.wav";
    ASSERT_TRUE(stopped_cleanly(install.run(capturing(plain_path)).child, vblank_stop));
    const auto pressed_path = install.path() / "pressed.wav";
    SampleOptions o = capturing(pressed_path);
    o.environment.push_back({"MARLIX_CTRL_PULSE_BUTTONS", "0x4000"});
    const unsigned press = movie_vblanks + 120;
    o.environment.push_back({"MARLIX_CTRL_PULSE_START_VBLANK", std::to_string(press)});
    o.environment.push_back({"MARLIX_CTRL_PULSE_END_VBLANK", std::to_string(press + 10)});
    ASSERT_TRUE(stopped_cleanly(install.run(o).child, vblank_stop));
    const std::string pressed_bytes = read_file(pressed_path);
    const auto plain = parse_wav(read_file(plain_path));
    const auto pressed = parse_wav(pressed_bytes);
    ASSERT_TRUE(plain && pressed);
    ASSERT_EQ(plain->samples.size(), pressed->samples.size());

    // The capture starts no later than the game after the movie: at least 100 vblanks of
    // samples come before the press.
    const u64 before_press = 100ull * 44'100 * 2 * 1'001 / 60'000;
    u64 first_change = plain->samples.size();
    for (u64 i = 0; i < plain->samples.size(); ++i) {
        if (plain->samples[i] != pressed->samples[i]) {
            first_change = i;
            break;
        }
    }
    EXPECT_GT(first_change, before_press) << "nothing changes before the press";
    EXPECT_LT(first_change, plain->samples.size()) << "the effect is heard";
    expect_golden_hash(pressed_bytes, "sample_sound_effect");
}

TEST(SampleSound, MelodyAndDronePlayAtTheirFrequencies) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const auto path = install.path() / "sound.wav";
    const SampleResult r = install.run(capturing(path));
    ASSERT_TRUE(stopped_cleanly(r.child, vblank_stop));
    const auto wav = parse_wav(read_file(path));
    ASSERT_TRUE(wav);
    // The boot movie's sound (silent in the sample) comes first; each note lasts 16 buffers of
    // 1,024 frames from the first sound of the game.
    u64 start = 0;
    while (2 * start < wav->samples.size() && wav->samples[2 * start] == 0) ++start;
    ASSERT_GT(start, 0u) << "the movie's silence leads the capture";
    constexpr u64 note = 16 * 1024;
    EXPECT_EQ(dominant_frequency(stretch(*wav, start + 2048, 8192, false), 300, 1000), 440);
    EXPECT_EQ(dominant_frequency(stretch(*wav, start + note + 2048, 8192, false), 300, 1000), 494);
    EXPECT_EQ(dominant_frequency(stretch(*wav, start + 7 * note + 2048, 8192, false), 300, 1000),
              880);
    EXPECT_EQ(dominant_frequency(stretch(*wav, start + 2048, 8192, true), 50, 300), 110);
}

// The background music streams through the ATRAC library: a 1,319 Hz tone on both sides whose
// file lasts 32,768 frames and loops from its start, so it is still heard seconds later.
TEST(SampleSound, BackgroundMusicLoopsThroughTheCapture) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const auto path = install.path() / "music.wav";
    const SampleResult r = install.run(capturing(path));
    ASSERT_TRUE(stopped_cleanly(r.child, vblank_stop));
    const auto wav = parse_wav(read_file(path));
    ASSERT_TRUE(wav);
    u64 start = 0;
    while (2 * start < wav->samples.size() && wav->samples[2 * start] == 0) ++start;
    constexpr u64 music_frames = 32'768;
    ASSERT_GT(wav->samples.size() / 2, start + 3 * music_frames + 8192) << "three passes fit";
    for (u64 at : {start + 2048, start + music_frames + 2048, start + 3 * music_frames})
        EXPECT_EQ(dominant_frequency(stretch(*wav, at, 8192, false), 1100, 2000), 1319) << at;
}

TEST(SampleSound, DummyDevicePlaysAndNoDeviceWithoutCaptureRunsSilent) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const auto wav = install.path() / "dummy.wav";
    const SampleResult played = install.run(capturing(wav, "dummy"));
    EXPECT_TRUE(stopped_cleanly(played.child, vblank_stop));
    EXPECT_NE(played.child.err.find("[audio-host] waveOut 44100Hz stereo block_frames=512"),
              std::string::npos)
        << played.child.err;
    EXPECT_EQ(played.child.err.find("waveOutOpen failed"), std::string::npos);
    EXPECT_TRUE(parse_wav(read_file(wav)));

    SampleOptions silent = capturing(wav);
    silent.environment.erase(silent.environment.begin() + 2);
    std::filesystem::remove(wav);
    const SampleResult quiet = install.run(silent);
    EXPECT_TRUE(stopped_cleanly(quiet.child, vblank_stop));
    EXPECT_NE(quiet.child.err.find("[audio-host] waveOutOpen failed code=2"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(wav));
}

} // namespace
} // namespace marlix::test
