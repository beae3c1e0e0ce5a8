// The module information block every guest program carries, the record a loader reads for the
// program's gp value and its import table. The linker script supplies the symbols.
#ifndef MARLIX_GUEST_MODULE_NAME
#define MARLIX_GUEST_MODULE_NAME "guest"
#endif

extern char _gp[];
extern char __lib_ent_top[], __lib_ent_bottom[];
extern char __lib_stub_top[], __lib_stub_bottom[];

struct GuestModuleInfo {
    unsigned short attributes;
    unsigned char version[2];
    char name[28];
    void* gp;
    void* lib_ent;
    void* lib_ent_end;
    void* lib_stub;
    void* lib_stub_end;
};

const struct GuestModuleInfo module_info __attribute__((section(".rodata.sceModuleInfo"), used)) = {
    0,
    {1, 1},
    MARLIX_GUEST_MODULE_NAME,
    _gp,
    __lib_ent_top,
    __lib_ent_bottom,
    __lib_stub_top,
    __lib_stub_bottom,
};
