/* Guest threads that delay, sleep, wake each other and end, run translated in the runtime with
   the real scheduler. Every step appends one word to `result`, so the order the threads ran in
   can be read back. */
typedef unsigned int u32;

int sceKernelCreateThread(const char* name, int (*entry)(u32, void*), int priority, int stack,
                          u32 attr, void* options);
int sceKernelStartThread(int uid, u32 length, void* arguments);
int sceKernelDelayThread(u32 microseconds);
int sceKernelSleepThread(void);
int sceKernelWakeupThread(int uid);
int sceKernelWaitThreadEnd(int uid, u32* timeout);
int sceKernelGetThreadId(void);
u32 sceKernelGetSystemTimeLow(void);

volatile u32 result[32];
volatile u32 count;

static void put(u32 value) { result[count++] = value; }

/* More urgent than module_start: runs as soon as it is started, then sleeps until woken. */
static int sleeper(u32 length, void* arguments) {
    put(0x100 + length);
    put(*(volatile u32*)arguments);
    sceKernelSleepThread();
    put(0x200);
    return 0;
}

/* As urgent as module_start: runs only when module_start waits, and delays on its own. */
static int delayer(u32 length, void* arguments) {
    put(0x300 + (u32)sceKernelGetThreadId());
    sceKernelDelayThread(1000);
    put(0x301);
    return 0;
}

int module_start(int args, void* argp) {
    u32 argument = 0xA5A5;
    const int a = sceKernelCreateThread("sleeper", sleeper, 0x10, 0x1000, 0, 0);
    put((u32)a);
    put((u32)sceKernelStartThread(a, 4, &argument));
    const int b = sceKernelCreateThread("delayer", delayer, 0x20, 0x1000, 0, 0);
    put((u32)sceKernelStartThread(b, 0, 0));
    const u32 before = sceKernelGetSystemTimeLow();
    put((u32)sceKernelWaitThreadEnd(b, 0));
    put(sceKernelGetSystemTimeLow() - before >= 1000);
    put((u32)sceKernelWakeupThread(a));
    put((u32)sceKernelWaitThreadEnd(a, 0));
    put((u32)sceKernelGetThreadId());
    return 0;
}
