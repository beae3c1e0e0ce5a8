// The boot movie, played before the game starts the way a game plays its movies: the file is
// streamed into an MPEG ring buffer by a fill callback, and each access unit's picture is
// decoded into the framebuffer and shown at the next vblank. The sound is decoded block by block
// as the pictures' time passes it and goes out on a sceAudio channel of its own.
#include "sample_game.h"

#define MOVIES "disc0:/PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES"

enum { ring_packets = 32, packet_bytes = 2048, header_bytes = 2048, pcm_bytes = 8192 };
enum { stream_video = 0, stream_audio = 1, pixel_8888 = 3, movie_stride = 512 };
// A sound block is 2,048 stereo frames; a picture lasts one vblank, about 735 frames at 44.1 kHz.
enum { block_frames = pcm_bytes / 4, picture_frames = 735, movie_volume = 0x8000 };

static u8 ring_memory[ring_packets * 2152] __attribute__((aligned(64)));
static u8 mpeg_memory[0x10000] __attribute__((aligned(64)));
static u8 header[header_bytes] __attribute__((aligned(64)));
static u8 pcm[pcm_bytes] __attribute__((aligned(64)));
static u32 ring[12];
static u32 mpeg;
static int movie_fd = -1;
static int movie_channel = -1;

// The fill callback: as many whole packets as the file still has, up to the count asked for.
static int fill_ring(void* data, int packets, void* arg) {
    (void)arg;
    const int got = sceIoRead(movie_fd, data, (u32)packets * packet_bytes);
    return got < 0 ? got : got / packet_bytes;
}

// The disc knows a file once its folder has been listed.
static void list_movies(void) {
    static u8 entry[352];
    const int dir = sceIoDopen(MOVIES);
    if (dir < 0) return;
    while (sceIoDread(dir, entry) > 0) {
    }
    sceIoDclose(dir);
}

// The sound blocks that the pictures shown so far have reached: decoded and queued, so that the
// blocking output parks the thread only when the channel is a whole block ahead.
static void play_sound(int audio, u32* audio_au, u32 video_frames, u32* audio_frames) {
    u32 attribute = 0;
    while (*audio_frames < video_frames &&
           sceMpegGetAtracAu(&mpeg, audio, audio_au, &attribute) == 0) {
        sceMpegAtracDecode(&mpeg, audio_au, pcm, 0);
        if (movie_channel >= 0) sceAudioOutputBlocking(movie_channel, movie_volume, pcm);
        *audio_frames += block_frames;
    }
}

static void show_pictures(u32 framebuffer, int video, int audio) {
    u32 video_au[6], audio_au[6];
    u32 video_frames = 0, audio_frames = 0;
    const int es = sceMpegMallocAvcEsBuf(&mpeg);
    sceMpegInitAu(&mpeg, es, video_au);
    sceMpegInitAu(&mpeg, 0, audio_au);
    for (;;) {
        const int free = sceMpegRingbufferAvailableSize(ring);
        if (free > 0 && sceMpegRingbufferPut(ring, free, free) < 0) break;
        u32 attribute = 0;
        if (sceMpegGetAvcAu(&mpeg, video, video_au, &attribute) < 0) break;
        u32 buffer = framebuffer;
        int got = 0;
        if (sceMpegAvcDecode(&mpeg, video_au, movie_stride, &buffer, &got) < 0 || !got) break;
        sceDisplaySetFrameBuf((void*)framebuffer, movie_stride, pixel_8888, 1);
        sceDisplayWaitVblankStart();
        // After the wait, so that the sound starts on the vblank grid whatever came before.
        video_frames += picture_frames;
        play_sound(audio, audio_au, video_frames, &audio_frames);
    }
    sceMpegFreeAvcEsBuf(&mpeg, es);
}

void play_boot_movie(u32 framebuffer) {
    list_movies();
    movie_fd = sceIoOpen(MOVIES "/LOGO.PMF", 1, 0);
    if (movie_fd < 0) return;
    if (sceIoRead(movie_fd, header, header_bytes) == header_bytes) {
        sceMpegInit();
        const int size = sceMpegRingbufferQueryMemSize(ring_packets);
        sceMpegRingbufferConstruct(ring, ring_packets, ring_memory, size, fill_ring, 0);
        u32 offset = 0;
        if (sceMpegCreate(&mpeg, mpeg_memory, sizeof mpeg_memory, ring) == 0) {
            if (sceMpegQueryStreamOffset(&mpeg, header, &offset) == 0) {
                const int video = sceMpegRegistStream(&mpeg, stream_video, 0);
                const int audio = sceMpegRegistStream(&mpeg, stream_audio, 0);
                movie_channel = sceAudioChReserve(-1, block_frames, 0);
                show_pictures(framebuffer, video, audio);
                if (movie_channel >= 0) sceAudioChRelease(movie_channel);
            }
            sceMpegDelete(&mpeg);
        }
        sceMpegRingbufferDestruct(ring);
        sceMpegFinish();
    }
    sceIoClose(movie_fd);
}
