// A small guest program written like a game for the console: it boots through module_start,
// does some work of its own, then asks the system for a file, the display and the clock. It is
// the sample the program runs when no game is at hand.
int sceIoOpen(const char* path, int flags, int mode);
int sceIoRead(int fd, void* buffer, unsigned size);
int sceIoClose(int fd);
int sceDisplaySetMode(int mode, int width, int height);
int sceDisplaySetFrameBuf(void* top, int stride, int format, int sync);
unsigned sceKernelGetSystemTimeLow(void);
int sceKernelExitGame(void);

enum { table_size = 256 };

static unsigned crc_table[table_size];
unsigned boot_checksum;
char title[32];

static void build_crc_table(void) {
    for (unsigned n = 0; n < table_size; ++n) {
        unsigned c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

static unsigned crc32(const char* bytes, unsigned length) {
    unsigned c = 0xFFFFFFFFu;
    for (unsigned i = 0; i < length; ++i) c = crc_table[(c ^ (unsigned char)bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

int module_start(int args, void* argp) {
    static const char name[] = "OMBREL SAMPLE";
    build_crc_table();
    for (unsigned i = 0; i < sizeof name; ++i) title[i] = name[i];
    boot_checksum = crc32(title, sizeof name - 1);

    char header[16];
    int fd = sceIoOpen("disc0:/PSP_GAME/USRDIR/DATA.BIN", 1, 0);
    if (fd >= 0) {
        sceIoRead(fd, header, sizeof header);
        sceIoClose(fd);
    }
    sceDisplaySetMode(0, 480, 272);
    sceDisplaySetFrameBuf((void*)0x04000000, 512, 3, 1);
    boot_checksum ^= sceKernelGetSystemTimeLow();
    return sceKernelExitGame();
}
