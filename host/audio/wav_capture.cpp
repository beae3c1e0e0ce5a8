// The WAV capture: every block sent to the device, byte for byte, behind a RIFF header that is
// written for 0 frames at opening and rewritten with the final count at shutdown.
#include "host/audio/mixer_steps.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace marlix {

namespace {

// The data size must leave room for the 36 header bytes it is added to in the RIFF size.
constexpr u64 max_data_bytes = 0xFFFFFFFFull - 44;

void put16(std::ostream& out, u32 v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    out.write(b, 2);
}

void put32(std::ostream& out, u32 v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

void write_wav_header(std::ostream& out, u64 frames) {
    const u32 data = static_cast<u32>(std::min<u64>(frames * 4, max_data_bytes));
    out.write("RIFF", 4);
    put32(out, data + 36);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);
    put16(out, 2);
    put32(out, 44100);
    put32(out, 176400);
    put16(out, 4);
    put16(out, 16);
    out.write("data", 4);
    put32(out, data);
}

void open_wav_capture(AudioHost& host) {
    const auto path = wav_capture_path();
    if (!path) return;
    host.wav.open(*path, std::ios::binary | std::ios::trunc);
    if (!host.wav) {
        host.wav = std::ofstream();
        if (audio_diag())
            std::fprintf(stderr, "[audio-host] unable to create WAV capture: %s\n", path->c_str());
        return;
    }
    write_wav_header(host.wav, 0);
    host.wav_frames = 0;
    if (audio_diag()) std::fprintf(stderr, "[audio-host] WAV capture: %s\n", path->c_str());
}

void append_wav_block(AudioHost& host, const WaveBlock& block) {
    if (!host.wav.is_open()) return;
    // The samples are stored little-endian, as the file wants them.
    char bytes[audio_block_frames * 4];
    for (u32 i = 0; i < audio_block_frames * 2; ++i) {
        const u16 v = static_cast<u16>(block.samples[i]);
        bytes[2 * i] = static_cast<char>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(v >> 8);
    }
    host.wav.write(bytes, sizeof bytes);
    if (host.wav.good()) host.wav_frames += audio_block_frames;
}

void finish_wav_capture(AudioHost& host) {
    if (!host.wav.is_open()) return;
    host.wav.flush();
    host.wav.seekp(0);
    write_wav_header(host.wav, host.wav_frames);
    host.wav.close();
}

} // namespace marlix
