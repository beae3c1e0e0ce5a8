// The sample game's sound: a short melody the game synthesises itself on one sceAudio channel,
// over a low drone on the SRC channel at half the output rate, with the SAS sound effect mixed
// into the melody's buffers. One thread feeds both channels with blocking outputs, so the virtual
// clock paces it: each round parks it until the buffers it queued are about to play.
#include "sample_game.h"

enum { tone_frames = 1024, drone_frames = 512, drone_rate = 22050 };
_Static_assert(tone_frames % sas_grain == 0, "a melody buffer holds whole grains");
enum { buffers_per_note = 16, note_count = 8 };
enum { tone_volume = 0x8000, drone_volume = 0x3000, amplitude = 8000 };
enum { sound_priority = 0x10 };
enum { auto_channel = -1, format_stereo = 0 };

// Phase steps of a 32-bit phase accumulator: frequency x 2^32 / rate. The melody climbs from
// 440 Hz (A4) to 880 Hz (A5); the drone is 110 Hz at 22,050 Hz.
static const u32 note_steps[note_count] = {42852281, 48111425, 50960128, 57200978,
                                           64205378, 68024101, 76354000, 85704563};
static const u32 drone_step = 21426141;

static i16 wave[256];
static i16 tone_buffer[tone_frames * 2] __attribute__((aligned(64)));
static i16 drone_buffer[drone_frames * 2] __attribute__((aligned(64)));
static volatile int sound_stopping;
static int sound_thread_id = -1;

static void build_wave(void) {
    const float step = 6.2831853f / 256.0f;
    for (int i = 0; i < 256; ++i) wave[i] = (i16)(sine((float)i * step) * (float)amplitude);
}

// Fills `frames` stereo frames from the phase; the left side only for the melody, so the two
// channels can be told apart in the mix.
static u32 fill(i16* out, u32 frames, u32 phase, u32 step, int both_sides) {
    for (u32 i = 0; i < frames; ++i) {
        const i16 v = wave[phase >> 24];
        out[2 * i] = v;
        out[2 * i + 1] = both_sides ? v : v / 4;
        phase += step;
    }
    return phase;
}

static i16 saturate(int v) {
    return (i16)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// The synthesizer renders in grains; a melody buffer holds a whole number of them.
static void mix_sound_effect(i16* out, u32 frames) {
    for (u32 at = 0; at < frames; at += sas_grain) {
        const i16* grain = sample_sas_grain();
        for (u32 i = 0; i < 2 * sas_grain; ++i)
            out[2 * at + i] = saturate(out[2 * at + i] + grain[i]);
    }
}

static int sound_thread(u32 args, void* argp) {
    (void)args, (void)argp;
    const int channel = sceAudioChReserve(auto_channel, tone_frames, format_stereo);
    const int src = sceAudioSRCChReserve(drone_frames, drone_rate, 2);
    u32 tone_phase = 0, drone_phase = 0;
    for (u32 round = 0; !sound_stopping; ++round) {
        const u32 note = (round / buffers_per_note) % note_count;
        tone_phase = fill(tone_buffer, tone_frames, tone_phase, note_steps[note], 0);
        mix_sound_effect(tone_buffer, tone_frames);
        drone_phase = fill(drone_buffer, drone_frames, drone_phase, drone_step, 1);
        if (channel >= 0) sceAudioOutputBlocking(channel, tone_volume, tone_buffer);
        if (src == 0) sceAudioSRCOutputBlocking(drone_volume, drone_buffer);
        if (channel < 0 && src != 0) break;
    }
    if (channel >= 0) sceAudioChRelease(channel);
    if (src == 0) sceAudioSRCChRelease();
    return sceKernelExitDeleteThread(0);
}

void start_sound(void) {
    build_wave();
    sound_stopping = 0;
    sound_thread_id = sceKernelCreateThread("sound", sound_thread, sound_priority, 0x2000, 0, 0);
    sceKernelStartThread(sound_thread_id, 0, 0);
}

void stop_sound(void) {
    sound_stopping = 1;
    if (sound_thread_id >= 0) sceKernelWaitThreadEnd(sound_thread_id, 0);
}
