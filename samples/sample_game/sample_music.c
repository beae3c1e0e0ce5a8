// The sample game's background music: an ATRAC sound file streamed through sceAtrac3plus, the
// way a game plays its music, and sent out on a sceAudio channel of its own. The library is
// given the file's header and asks for more of the file as it decodes; the music loops for ever
// from the loop start the file names.
#include "sample_game.h"

#define MUSIC_HEADER "disc0:/PSP_GAME/USRDIR/MUSIC.HDR"

enum { music_frame = 2048, music_volume = 0x4000, music_priority = 0x12 };
enum { stream_buffer_bytes = 0x4000, loop_for_ever = -1 };

static u8 stream_buffer[stream_buffer_bytes] __attribute__((aligned(64)));
static i16 music_pcm[music_frame * 2] __attribute__((aligned(64)));
static volatile int music_stopping;
static int music_thread_id = -1;

// Tells the library about the next part of the file when it has room for it.
static void feed_stream(int id) {
    u32 write_at = 0, writable = 0, file_offset = 0;
    if (sceAtracGetStreamDataInfo(id, &write_at, &writable, &file_offset) == 0 && writable > 0)
        sceAtracAddStreamData(id, writable);
}

static int music_thread(u32 args, void* argp) {
    (void)args, (void)argp;
    const int fd = sceIoOpen(MUSIC_HEADER, 1, 0);
    if (fd < 0) return sceKernelExitDeleteThread(0);
    const int loaded = sceIoRead(fd, stream_buffer, stream_buffer_bytes);
    sceIoClose(fd);
    const int id = sceAtracSetHalfwayBufferAndGetID(stream_buffer, loaded, stream_buffer_bytes);
    const int channel = id >= 0 ? sceAudioChReserve(-1, music_frame, 0) : -1;
    if (channel >= 0) {
        sceAtracSetLoopNum(id, loop_for_ever);
        while (!music_stopping) {
            u32 samples = 0, finished = 0, frames_left = 0;
            feed_stream(id);
            if (sceAtracDecodeData(id, music_pcm, &samples, &finished, &frames_left) != 0) break;
            for (u32 i = samples * 2; i < music_frame * 2; ++i) music_pcm[i] = 0;
            sceAudioOutputBlocking(channel, music_volume, music_pcm);
            if (finished) break;
        }
        sceAudioChRelease(channel);
    }
    if (id >= 0) sceAtracReleaseAtracID(id);
    return sceKernelExitDeleteThread(0);
}

void start_music(void) {
    music_stopping = 0;
    music_thread_id = sceKernelCreateThread("music", music_thread, music_priority, 0x2000, 0, 0);
    sceKernelStartThread(music_thread_id, 0, 0);
}

void stop_music(void) {
    music_stopping = 1;
    if (music_thread_id >= 0) sceKernelWaitThreadEnd(music_thread_id, 0);
}
