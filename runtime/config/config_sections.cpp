// The key rules of the main file's sections, one table per section. Each row lists the key's
// accepted names (its own name first, then the older or shorter spellings users still write)
// and how its value is checked; the warning texts are the ones users see.
#include "runtime/config/config_rules.h"

namespace marlix {

using namespace config_rules;

namespace {

// Builds the table on the first call and hands out the same one afterwards, as the other table
// functions here do. Names must be written in lower case, because apply_rules compares them with
// the key exactly: a row named "CameraStick" would not match the lower-cased key "camerastick".
const SectionRules<ControlsConfig>& controls_rules() {
    using G = ControlsConfig;
    // The prefix ends in an open quote because apply_rules appends the key and the closing quote.
    // The search stops at the first row that holds the key, so a name repeated in a later row of
    // the same table would have no effect there.
    static const SectionRules<G> rules{
        "unknown [Controls] key '",
        {
            {{"camerastick", "mousecamera"},
             flag(&G::camera_stick, "Controls.CameraStick expects true/false")},
            {{"mousesensitivity"},
             whole(&G::mouse_sensitivity, 1, 100,
                   "Controls.MouseSensitivity must be between 1 and 100")},
            {{"invertcameray"},
             flag(&G::invert_camera_y, "Controls.InvertCameraY expects true/false")},
            {{"pedcamerauplimitdegrees", "pedcamerauplimit"},
             whole(&G::ped_camera_up_limit_degrees, 10, 85,
                   "Controls.PedCameraUpLimitDegrees must be between 10 and 85")},
            {{"moderncontrolscheme"},
             flag(&G::modern_control_scheme, "Controls.ModernControlScheme expects true/false")},
            {{"keyboardprompts"},
             flag(&G::keyboard_prompts, "Controls.KeyboardPrompts expects true/false")},
        }};
    return rules;
}

// "auto" stores 0; the texture pack rounds the whole numbers in between down to 2, 4 or 8.
Apply<TexturesConfig> upscale_scale() {
    // A rule of its own is needed because one field takes either a word or a number, while the
    // shared helpers accept one or the other.
    return [](TexturesConfig& g, std::string_view v) {
        // The word is tested before the number is parsed. 0 lies outside 2 to 8, so writing
        // UpscaleScale=0 gives the warning, and this rule stores 0 for Auto alone.
        if (to_lower(trim(v)) == "auto") {
            g.upscale_scale = 0;
            return std::string();
        }
        // Checks the range only, so 3 or 5 is stored as written and taken silently, although the
        // warning text lists just 2, 4 and 8.
        return verdict(parse_u32(v, 2, 8, g.upscale_scale),
                       "Textures.UpscaleScale must be Auto, 2, 4 or 8");
    };
}

const SectionRules<TexturesConfig>& textures_rules() {
    using G = TexturesConfig;
    // Directory has an empty warning text, so a blank value is passed over silently and the
    // directory set before stays. The other rows report a value they refuse.
    static const SectionRules<G> rules{
        "unknown Textures key '",
        {
            {{"mipmaps"}, flag(&G::mipmaps, "Textures.Mipmaps expects true/false")},
            {{"replacement"}, flag(&G::replacement, "Textures.Replacement expects true/false")},
            {{"detail"}, flag(&G::detail, "Textures.Detail expects true/false")},
            {{"dumporiginals"},
             flag(&G::dump_originals, "Textures.DumpOriginals expects true/false")},
            {{"upscale"}, flag(&G::upscale, "Textures.Upscale expects true/false")},
            {{"upscalescale"}, upscale_scale()},
            {{"upscalesharpen"},
             real(&G::upscale_sharpen, 0.0f, 1.0f,
                  "Textures.UpscaleSharpen must be between 0.0 and 1.0")},
            {{"directory"}, text(&G::directory, "")},
        }};
    return rules;
}

// Mode, width and height are independent rows: setting Width does not switch the mode to Custom,
// and no row compares width with height. The order of the keys in the file therefore makes no
// difference to what is stored.
const SectionRules<DisplayConfig>& display_rules() {
    using G = DisplayConfig;
    using M = DisplayResolutionMode;
    // The words of a choice are matched whole. "native" means the desktop mode while "pspnative"
    // and "nativepsp" mean the PSP mode, and "480x272" is a word rather than a parsed size, so
    // "640x360" gets the warning.
    static const SectionRules<G> rules{
        "unknown [Display] key '",
        {
            {{"enabled"}, flag(&G::enabled, "Display.Enabled expects true/false")},
            {{"resolutionmode", "resolution"},
             choice(&G::resolution_mode,
                    Words<M>{{"psp", M::Psp},
                             {"pspnative", M::Psp},
                             {"nativepsp", M::Psp},
                             {"480x272", M::Psp},
                             {"custom", M::Custom},
                             {"desktop", M::Desktop},
                             {"native", M::Desktop},
                             {"monitor", M::Desktop}},
                    "Display.ResolutionMode expects PSP, Custom or Desktop")},
            {{"width"},
             whole(&G::width, 320, 16384, "Display.Width must be between 320 and 16384")},
            {{"height"},
             whole(&G::height, 180, 16384, "Display.Height must be between 180 and 16384")},
            {{"fullscreen", "borderlessfullscreen"},
             flag(&G::fullscreen, "Display.Fullscreen expects true/false")},
            {{"aspectratio", "aspectmode"},
             choice(&G::aspect_ratio,
                    Words<AspectMode>{{"preserve", AspectMode::Preserve},
                                      {"keep", AspectMode::Preserve},
                                      {"letterbox", AspectMode::Preserve},
                                      {"stretch", AspectMode::Stretch},
                                      {"fill", AspectMode::Stretch}},
                    "Display.AspectRatio expects Preserve or Stretch")},
            {{"upscalefilter", "filter"},
             choice(&G::upscale_filter,
                    Words<UpscaleFilter>{{"nearest", UpscaleFilter::Nearest},
                                         {"point", UpscaleFilter::Nearest},
                                         {"pixel", UpscaleFilter::Nearest},
                                         {"bilinear", UpscaleFilter::Bilinear},
                                         {"linear", UpscaleFilter::Bilinear},
                                         {"smooth", UpscaleFilter::Bilinear}},
                    "Display.UpscaleFilter expects Nearest or Bilinear")},
            {{"integerscale"}, flag(&G::integer_scale, "Display.IntegerScale expects true/false")},
            {{"showfps", "fpscounter"}, flag(&G::show_fps, "Display.ShowFPS expects true/false")},
        }};
    return rules;
}

// The Vulkan name of the back end is still accepted: it selects the back end that replaced it,
// with a notice saying so.
Apply<RenderingConfig> backend() {
    using B = RenderingBackend;
    // Returns at most one warning for the line, either the deprecation notice or the one for an
    // unknown word.
    return [](RenderingConfig& g, std::string_view v) {
        const std::string word = to_lower(trim(v));
        // Handled apart from the word list because choice returns no text when a word matches.
        // Here the value is stored and a notice is given as well. With "vulkan" left to the list
        // below, the user would get the "expects" warning and the field would keep its old value.
        if (word == "vulkan") {
            g.backend = B::DirectX12;
            return std::string("Rendering.Backend=Vulkan is deprecated; using DirectX12");
        }
        // Builds the ordinary word rule and calls it at once with the untouched value, since
        // choice does its own trimming and lower-casing. The word list is rebuilt on each call,
        // which happens once per Backend line.
        return choice(&RenderingConfig::backend,
                      Words<B>{{"software", B::Software},
                               {"cpu", B::Software},
                               {"directx12", B::DirectX12},
                               {"dx12", B::DirectX12},
                               {"d3d12", B::DirectX12},
                               {"gpu", B::DirectX12}},
                      "Rendering.Backend expects Software or DirectX12")(g, v);
    };
}

// Holds the three kinds of number check side by side: whole takes a number in its range, one_of
// also demands a listed value, and real takes a fraction. When adding a key, pick the one that
// matches what the field's users can accept.
const SectionRules<RenderingConfig>& rendering_rules() {
    using G = RenderingConfig;
    using M = InternalResolutionMode;
    // MSAA=6 is inside 1 to 16 but not listed, so it is refused and the field stays as it was,
    // whereas AnisotropicFiltering=6 is stored. "scale" is both a key, setting internal_scale, and
    // a word for InternalResolutionMode; setting the factor does not select the Scale mode. The
    // smaa field here belongs to RenderingConfig and is separate from the settings of the effects
    // file's [SMAA] section.
    static const SectionRules<G> rules{
        "unknown [Rendering] key '",
        {
            {{"backend", "renderingbackend"}, backend()},
            {{"internalresolutionmode", "internalmode"},
             choice(&G::internal_resolution_mode,
                    Words<M>{{"psp", M::Psp},
                             {"pspnative", M::Psp},
                             {"480x272", M::Psp},
                             {"scale", M::Scale},
                             {"scaled", M::Scale},
                             {"custom", M::Custom},
                             {"desktop", M::Desktop},
                             {"native", M::Desktop},
                             {"monitor", M::Desktop}},
                    "Rendering.InternalResolutionMode expects PSP, Scale, Custom or Desktop")},
            {{"internalscale", "scale"},
             whole(&G::internal_scale, 1, 8, "Rendering.InternalScale must be between 1 and 8")},
            {{"internalwidth"},
             whole(&G::internal_width, 480, 16384,
                   "Rendering.InternalWidth must be between 480 and 16384")},
            {{"internalheight"},
             whole(&G::internal_height, 272, 16384,
                   "Rendering.InternalHeight must be between 272 and 16384")},
            {{"anisotropicfiltering", "anisotropy"},
             whole(&G::anisotropic_filtering, 1, 16,
                   "Rendering.AnisotropicFiltering must be between 1 and 16")},
            {{"msaa", "multisampling"},
             one_of(&G::msaa, 1, 16, {1, 2, 4, 8, 16}, "Rendering.MSAA expects 1, 2, 4, 8 or 16")},
            {{"depthprecision", "depthbits"},
             one_of(&G::depth_precision, 16, 32, {16, 24, 32},
                    "Rendering.DepthPrecision expects 16, 24 or 32")},
            {{"texturecacheentries", "texturecachelimit"},
             whole(&G::texture_cache_entries, 256, 32768,
                   "Rendering.TextureCacheEntries must be between 256 and 32768")},
            {{"texturecachemb", "texturecachememorymb"},
             whole(&G::texture_cache_mb, 32, 2048,
                   "Rendering.TextureCacheMB must be between 32 and 2048")},
            {{"hardwaretransform"},
             flag(&G::hardware_transform, "Rendering.HardwareTransform expects true/false")},
            {{"dx12gecolor", "directx12gecolor", "nativege"},
             flag(&G::dx12_ge_color, "Rendering.DX12GEColor expects true/false")},
            {{"smaa", "antialiasing"}, flag(&G::smaa, "Rendering.SMAA expects true/false")},
            {{"sharpen", "sharpness"},
             real(&G::sharpen, 0.0f, 2.0f, "Rendering.Sharpen must be between 0.0 and 2.0")},
            {{"experimentalgpucolorpreview", "gpucolorpreview"},
             flag(&G::experimental_gpu_color_preview,
                  "Rendering.ExperimentalGpuColorPreview expects true/false")},
            {{"geometrydebugcolors", "gpugeometrydebugcolors"},
             flag(&G::geometry_debug_colors, "Rendering.GeometryDebugColors expects true/false")},
            {{"dumpgpuframevblank", "dumpinternalframevblank"},
             whole64(&G::dump_gpu_frame_vblank, 0, 1000000000,
                     "Rendering.DumpGpuFrameVblank must be between 0 and 1000000000")},
        }};
    return rules;
}

// The two prebuffer keys share the range 2 to 22 but are checked separately. Nothing here relates
// one to the other, so a recovery value above or below the normal one is stored as given.
const SectionRules<AudioConfig>& audio_rules() {
    using G = AudioConfig;
    // Volume is a percentage: 100 is stored as the whole number 100, not as 1.0, and values up to
    // 400 are accepted.
    static const SectionRules<G> rules{
        "unknown [Audio] key '",
        {
            {{"enabled"}, flag(&G::enabled, "Audio.Enabled expects true/false")},
            {{"volume"},
             whole(&G::volume, 0, 400, "Audio.Volume must be between 0 and 400 (percent)")},
            {{"diagnostics", "performancelog"},
             flag(&G::diagnostics, "Audio.Diagnostics expects true/false")},
            {{"prebufferblocks"},
             whole(&G::prebuffer_blocks, 2, 22, "Audio.PrebufferBlocks must be between 2 and 22")},
            {{"recoveryprebufferblocks"},
             whole(&G::recovery_prebuffer_blocks, 2, 22,
                   "Audio.RecoveryPrebufferBlocks must be between 2 and 22")},
        }};
    return rules;
}

// The frame rate is fixed: any other value, or no number at all, is reported and 60 stays.
Apply<TimingConfig> frame_rate() {
    // Gives one warning for every refused value, whether it is out of range, not a number or
    // simply not 60.
    return [](TimingConfig& g, std::string_view v) {
        // Parsing goes into a local variable, so a number such as 120 does not reach the
        // configuration.
        u32 parsed = 0;
        // The range only limits what counts as a parsed number; the comparison decides. "60"
        // passes both tests. "120" parses but fails the comparison, and "20" already fails the
        // range, so both end in the same warning.
        const bool exactly_60 = parse_u32(v, 30, 240, parsed) && parsed == 60;
        // Written whatever the outcome, so after any FrameRate line the field holds 60 even if
        // something else had set it before.
        g.frame_rate = 60;
        return verdict(exactly_60, "Timing.FrameRate is locked to 60 in this build");
    };
}

const SectionRules<TimingConfig>& timing_rules() {
    using G = TimingConfig;
    // The interval starts at 1, so 0 is refused with a warning and cannot be used here to mean
    // "off"; the separate diagnostics switch does that. Both keys may appear in either order.
    static const SectionRules<G> rules{
        "unknown [Timing] key '",
        {
            {{"framerate", "fps", "targetfps"}, frame_rate()},
            {{"realtimespeeddiagnostics", "showspeeddiagnostics"},
             flag(&G::realtime_speed_diagnostics,
                  "Timing.RealtimeSpeedDiagnostics expects true/false")},
            {{"realtimespeedintervalvblanks", "speedintervalvblanks"},
             whole64(&G::realtime_speed_interval_vblanks, 1, 36000,
                     "Timing.RealtimeSpeedIntervalVblanks must be between 1 and 36000")},
        }};
    return rules;
}

// In this section "enabled" is another name for LogToFile, so it switches the log file and not
// diagnostics as a whole. If a file holds both spellings, the later line with a valid value
// decides.
const SectionRules<DiagnosticsConfig>& diagnostics_rules() {
    using G = DiagnosticsConfig;
    // A blank LogFile is reported and the name already in the configuration stays, unlike the
    // blank texture directory, which is ignored silently.
    static const SectionRules<G> rules{
        "unknown [Diagnostics] key '",
        {
            {{"logtofile", "enablelog", "enabled"},
             flag(&G::log_to_file, "Diagnostics.LogToFile expects true/false")},
            {{"logfile", "filename"}, text(&G::log_file, "Diagnostics.LogFile must not be empty")},
            {{"flusheveryline", "autoflush"},
             flag(&G::flush_every_line, "Diagnostics.FlushEveryLine expects true/false")},
        }};
    return rules;
}

// One value fills two fields, for instance "21:9" for aspect_x and aspect_y. The shared helpers
// carry a pointer to a single field, so this rule passes both fields to the parser itself.
Apply<WidescreenConfig> aspect_pair() {
    return [](WidescreenConfig& g, std::string_view v) {
        return verdict(parse_aspect_ratio(v, g.aspect_x, g.aspect_y),
                       "Widescreen.AspectRatio expects 'auto' or 'x:y' (e.g. 21:9)");
    };
}

const SectionRules<WidescreenConfig>& widescreen_rules() {
    using G = WidescreenConfig;
    // Enabled and AspectRatio are stored separately: giving a ratio does not turn the feature on.
    static const SectionRules<G> rules{
        "unknown [Widescreen] key '",
        {
            {{"enabled"}, flag(&G::enabled, "Widescreen.Enabled expects true/false")},
            {{"aspectratio", "forceaspectratio"}, aspect_pair()},
        }};
    return rules;
}

const SectionRules<SimulateHdrConfig>& simulate_hdr_rules() {
    using G = SimulateHdrConfig;
    // The empty prefix silences unknown keys only. A known key with a bad value, such as
    // Threshold=2, still gives its warning.
    static const SectionRules<G> rules{
        "", // unknown keys are ignored here
        {
            {{"enabled"}, flag(&G::enabled, "SimulateHDR.Enabled expects true/false")},
            {{"threshold"},
             real(&G::threshold, 0.0f, 1.0f, "SimulateHDR.Threshold must be between 0.0 and 1.0")},
            {{"intensity"},
             real(&G::intensity, 0.0f, 4.0f, "SimulateHDR.Intensity must be between 0.0 and 4.0")},
        }};
    return rules;
}

// The tint has one row per colour channel, so each is given on its own line and a refused channel
// does not affect the other two.
const SectionRules<ColorGradingConfig>& color_grading_rules() {
    using G = ColorGradingConfig;
    // Brightness is the one range here that reaches below zero, from -1 to 1; the others start at
    // 0.
    static const SectionRules<G> rules{
        "unknown [ColorGrading] key '",
        {
            {{"enabled"}, flag(&G::enabled, "ColorGrading.Enabled expects true/false")},
            {{"saturation"},
             real(&G::saturation, 0.0f, 3.0f,
                  "ColorGrading.Saturation must be between 0.0 and 3.0")},
            {{"contrast"},
             real(&G::contrast, 0.0f, 3.0f, "ColorGrading.Contrast must be between 0.0 and 3.0")},
            {{"brightness"},
             real(&G::brightness, -1.0f, 1.0f,
                  "ColorGrading.Brightness must be between -1.0 and 1.0")},
            {{"tintr"},
             real(&G::tint_r, 0.0f, 3.0f, "ColorGrading.TintR must be between 0.0 and 3.0")},
            {{"tintg"},
             real(&G::tint_g, 0.0f, 3.0f, "ColorGrading.TintG must be between 0.0 and 3.0")},
            {{"tintb"},
             real(&G::tint_b, 0.0f, 3.0f, "ColorGrading.TintB must be between 0.0 and 3.0")},
        }};
    return rules;
}

} // namespace

// Joins one group of the configuration with its table, as the functions below do for theirs. Key
// must arrive trimmed and in lower case. Line is used only to place a warning.
void parse_controls_section(RuntimeConfig& c, std::string_view key, std::string_view value,
                            int line) {
    apply_rules(c, c.controls, controls_rules(), key, value, line);
}

// The group type is deduced from both the group and the table, so pairing c.textures with another
// section's table does not compile.
void parse_textures_section(RuntimeConfig& c, std::string_view key, std::string_view value,
                            int line) {
    apply_rules(c, c.textures, textures_rules(), key, value, line);
}

// Repeating a key is not an error: each line is applied as it comes, so a later valid value
// replaces an earlier one.
void parse_display_section(RuntimeConfig& c, std::string_view key, std::string_view value,
                           int line) {
    apply_rules(c, c.display, display_rules(), key, value, line);
}

// A line holds one key, so a refused value costs that setting alone; the rest of the section is
// still applied.
void parse_rendering_section(RuntimeConfig& c, std::string_view key, std::string_view value,
                             int line) {
    apply_rules(c, c.rendering, rendering_rules(), key, value, line);
}

void parse_audio_section(RuntimeConfig& c, std::string_view key, std::string_view value, int line) {
    apply_rules(c, c.audio, audio_rules(), key, value, line);
}

void parse_timing_section(RuntimeConfig& c, std::string_view key, std::string_view value,
                          int line) {
    apply_rules(c, c.timing, timing_rules(), key, value, line);
}

void parse_diagnostics_section(RuntimeConfig& c, std::string_view key, std::string_view value,
                               int line) {
    apply_rules(c, c.diagnostics, diagnostics_rules(), key, value, line);
}

void parse_widescreen_section(RuntimeConfig& c, std::string_view key, std::string_view value,
                              int line) {
    apply_rules(c, c.widescreen, widescreen_rules(), key, value, line);
}

// The only one of these functions that adds no warning for a misspelt key, because its table has
// an empty prefix.
void parse_simulate_hdr_section(RuntimeConfig& c, std::string_view key, std::string_view value,
                                int line) {
    apply_rules(c, c.simulate_hdr, simulate_hdr_rules(), key, value, line);
}

void parse_color_grading_section(RuntimeConfig& c, std::string_view key, std::string_view value,
                                 int line) {
    apply_rules(c, c.color_grading, color_grading_rules(), key, value, line);
}

} // namespace marlix
