static const LodLight aLodLights[] = {
    { 1.5f, -2.0f, 30.0f, 0.45f, 120.0f, 3.14f, 255, 0, 0, 255, 0, 0 }, /* traffic */
    { 10, 20, 30, 1.2, 80, 0, 255, 200, 100, 180, 7, 1 },
    { 1, 2, 3 /* open
};
[glowfield]
enabled = yes ; comment
[lodlights]
segments = 0x10
[skytone]
middlestarssize = "0.4"
