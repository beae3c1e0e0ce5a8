// A small guest program for the loader tests: initialised data the loader must copy, a zeroed
// area it must clear, and two imported functions.
int sceDisplaySetMode(int mode, int width, int height);
int sceKernelExitGame(void);

int counter = 0x11223344;
const char greeting[] = "loader fixture";
int zeroed[64];

int module_start(int args, void* argp) {
    zeroed[args & 63] = counter;
    sceDisplaySetMode(0, 480, 272);
    return sceKernelExitGame() + greeting[0];
}
