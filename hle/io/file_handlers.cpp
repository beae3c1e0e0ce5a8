// Opening, reading, seeking and closing: host files and ranges of the virtual disc.
#include "hle/io/file_handlers.h"

#include "hle/io/io_handoff.h"
#include "hle/io/io_state.h"
#include "hle/io/io_switches.h"
#include "hle/kernel/thread_manager.h"
#include "runtime/memory.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace marlix {

namespace fs = std::filesystem;

// Shared with sceIoDevctl, which returns this word and lets the game set it to 0 or 1.
u32 ms_status_word = 1;
// A running total in nanoseconds, which grows only while the frame-time diagnostics are on.
u64 io_read_time_ns = 0;
u64 umd_stream_reads = 0;

// Puts back the guest-visible word alone; the two counters above keep running.
void reset_file_io_values() {
    ms_status_word = 1;
}

namespace {

constexpr u32 reg_s6 = 22;
constexpr i32 streaming_thread_uid = 5;
// Byte offset from s6 of the word that holds the stream request's guest address.
constexpr u32 stream_request_slot = 0x1B04;
// A raw path reads "disc0:/sce_lbn0x1A0_size0x800": a sector number and a size in bytes, both
// hexadecimal.
constexpr std::string_view raw_prefix = "disc0:/sce_lbn0x";
constexpr std::string_view raw_size_mark = "_size0x";

i32 fd_arg(const AllegrexContext& ctx) {
    return static_cast<i32>(ctx.gpr[reg_a0]);
}

void set_result64(AllegrexContext& ctx, i64 value) {
    // The low half goes to v0 and the high half to v1: 0x100000010 gives v0 = 0x10 and v1 = 1.
    ctx.gpr[reg_v0] = static_cast<u32>(static_cast<u64>(value));
    ctx.gpr[reg_v1] = static_cast<u32>(static_cast<u64>(value) >> 32);
}

void set_error64(AllegrexContext& ctx, u32 code) {
    ctx.gpr[reg_v0] = code;
    // All ones in the high half make the 64-bit result negative, with the error code as its low
    // word.
    ctx.gpr[reg_v1] = 0xFFFFFFFF;
}

std::optional<u64> parse_hex_whole(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 16);
    // Trailing characters make the text invalid: "1A0" gives 416, "1A0_" gives nothing. A number
    // too large for 64 bits comes back as the largest u64 instead of failing.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return static_cast<u64>(value);
}

// `block` counts sectors of 2048 bytes, while `count` is a number of bytes.
struct RawDiscPath {
    u64 block;
    u64 count;
};

std::optional<RawDiscPath> parse_raw_disc_path(const std::string& path) {
    if (path.size() < raw_prefix.size() || !path.starts_with(raw_prefix)) return std::nullopt;
    const std::size_t mark = path.find(raw_size_mark, raw_prefix.size());
    if (mark == std::string::npos) return std::nullopt;
    const auto block = parse_hex_whole(path.substr(raw_prefix.size(), mark - raw_prefix.size()));
    const auto count = parse_hex_whole(path.substr(mark + raw_size_mark.size()));
    // Limiting the block to 32 bits keeps the cast in `open_raw` lossless and its `block * 2048`
    // free of overflow.
    if (!block || !count || *block > 0xFFFFFFFFu) return std::nullopt;
    return RawDiscPath{*block, *count};
}

// Numbers are handed out upward and closing does not return them, so a stale descriptor does not
// come to name a newer file.
i32 take_fd(IoState& io) {
    return io.next_fd++;
}

// A raw disc open; nothing when the range lies outside the virtual disc and the path must be
// opened as an ordinary one.
std::optional<i32> open_raw(const RawDiscPath& raw, const std::string& guest_path) {
    IoState& io = io_state();
    // An empty range gets a descriptor with no stream or position behind it; reads on it return 0.
    if (raw.count == 0) {
        const i32 fd = take_fd(io);
        io.empty_umd_fds.insert(fd);
        return fd;
    }
    // A range that belongs to a known host file opens that file directly. If the host open fails,
    // control falls through to the virtual range below.
    if (const auto file = find_disc_file(static_cast<u32>(raw.block), raw.count)) {
        std::ifstream stream(file->host_path, std::ios::binary);
        if (stream.is_open()) {
            const i32 fd = take_fd(io);
            io.open_files.emplace(fd, std::move(stream));
            if (io_diag())
                std::fprintf(stderr, "[io] raw UMD open lbn=%llu size=%llu native=\"%s\"\n",
                             static_cast<unsigned long long>(raw.block),
                             static_cast<unsigned long long>(raw.count),
                             file->host_path.string().c_str());
            return fd;
        }
    }
    const u64 disc_end = io.disc_sectors * 2048;
    // The size is compared first so that the subtraction cannot wrap. On a disc of 100 sectors
    // (204800 bytes), block 99 with 2048 bytes just fits, since 202752 equals the remaining limit;
    // 2049 bytes are refused.
    if (raw.count > disc_end || raw.block * 2048 > disc_end - raw.count) {
        if (io_diag())
            std::fprintf(stderr, "[io] unresolved raw UMD open lbn=%llu size=%llu path=\"%s\"\n",
                         static_cast<unsigned long long>(raw.block),
                         static_cast<unsigned long long>(raw.count), guest_path.c_str());
        return std::nullopt;
    }
    const i32 fd = take_fd(io);
    io.umd_ranges.emplace(fd, UmdRange{raw.block * 2048, raw.count, 0});
    if (io_diag())
        std::fprintf(stderr, "[io] virtual UMD range fd=%d lbn=%llu size=%llu disc_size=%llu\n", fd,
                     static_cast<unsigned long long>(raw.block),
                     static_cast<unsigned long long>(raw.count),
                     static_cast<unsigned long long>(disc_end));
    return fd;
}

void report_open_failure(const std::string& guest, const fs::path& host, u32 flags) {
    static std::unordered_set<std::string> reported;
    // This switch prints each guest path once, however often the open is retried; the file-object
    // switch below prints each failure.
    if (io_diag() && reported.insert(guest).second)
        std::fprintf(stderr, "[io] sceIoOpen failed psp=\"%s\" native=\"%s\" flags=%s\n",
                     guest.c_str(), host.string().c_str(), hex32(flags).c_str());
    if (file_object_diag())
        std::fprintf(stderr, "[fileobj-hle] open-fail path=\"%s\" native=\"%s\" flags=%s\n",
                     guest.c_str(), host.string().c_str(), hex32(flags).c_str());
}

// Read and write opens alike get read access to an existing regular file: the tree is the
// user's own copy of the game, and nothing the game does may create, empty or change its files.
u32 open_ordinary(const std::string& guest, const fs::path& host, u32 flags) {
    std::error_code ec;
    std::ifstream stream;
    // Flags with both low bits clear fail without opening anything, and so does a path that is
    // missing or names a directory.
    if ((flags & 3) != 0 && fs::is_regular_file(host, ec))
        stream.open(host, std::ios::binary | std::ios::in);
    if (!stream.is_open()) {
        report_open_failure(guest, host, flags);
        return io_error_not_found;
    }
    IoState& io = io_state();
    const i32 fd = take_fd(io);
    io.open_files.emplace(fd, std::move(stream));
    if (file_object_diag())
        std::fprintf(stderr, "[fileobj-hle] open-ok fd=%d path=\"%s\" native=\"%s\" flags=%s\n", fd,
                     guest.c_str(), host.string().c_str(), hex32(flags).c_str());
    return static_cast<u32>(fd);
}

// Times a host read into `io_read_time_ns` when the frame-time diagnostics ask for it.
template <typename Read> u64 timed_read(Read&& read) {
    if (!frame_time_diag()) return read();
    const auto start = std::chrono::steady_clock::now();
    const u64 n = read();
    io_read_time_ns += static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
    return n;
}

struct StreamRequest {
    bool present = false; // the thread is the streamer and its request slot is readable
    u32 address = 0;
};

StreamRequest stream_request(Runtime& rt, const AllegrexContext& ctx) {
    // The thread is checked first because s6 is taken as the base of the request slot on this one
    // thread; elsewhere it may hold anything.
    if (current_thread_id() != streaming_thread_uid) return {};
    const u32 slot = ctx.gpr[reg_s6] + stream_request_slot;
    if (!valid_range(rt, slot, 4)) return {};
    // `present` says that the slot could be read; the address in it may still be 0, which users
    // check for themselves.
    return {true, read32(rt, slot)};
}

void report_stream_read(Runtime& rt, const AllegrexContext& ctx, const StreamRequest& request,
                        u32 asked, u64 got, u32 release_pc) {
    ++umd_stream_reads;
    // Stays all zero when the request block cannot be read, so the line is printed even then.
    u32 words[5] = {};
    if (request.address != 0 && valid_range(rt, request.address, 0x34)) {
        const u32 offsets[5] = {0x10, 0x14, 0x18, 0x1C, 0x30};
        for (int i = 0; i < 5; ++i) words[i] = read32(rt, request.address + offsets[i]);
    }
    const u32 remaining = words[2];
    const u32 callback = words[4];
    // The first 128 reads are all printed. After that a read is skipped unless it completes the
    // request, has a callback, or its number is a multiple of 4096. Read 129 with 4096 bytes
    // remaining, 2048 got and no callback is skipped.
    if (umd_stream_reads > 128 && remaining > got && callback == 0 && umd_stream_reads % 4096 != 0)
        return;
    std::fprintf(stderr,
                 "[umdstream] read#%llu req=%s source=%s offset=%u remaining=%u progressed=%u "
                 "callback=%s asked=%u got=%llu return_pc=%s release_hint=%s\n",
                 static_cast<unsigned long long>(umd_stream_reads), hex32(request.address).c_str(),
                 hex32(words[0]).c_str(), words[1], remaining, words[3], hex32(callback).c_str(),
                 asked, static_cast<unsigned long long>(got), hex32(ctx.gpr[reg_ra]).c_str(),
                 hex32(release_pc).c_str());
}

// The read's guest buffer (a1, a2 bytes). A buffer in one host run is read into directly; one
// that runs across the repeats of EDRAM is read into a copy of its bytes, which `finish` puts
// back through the accessors, so the guest sees the same bytes either way.
class ReadBuffer {
  public:
    ReadBuffer(Runtime& rt, u32 address, u32 count) : rt_(rt), address_(address) {
        out_ = host_pointer(rt, address, count);
        if (out_ != nullptr) return;
        copy_.resize(count);
        // The copy starts with the current guest bytes. `finish` writes all of it back, so after a
        // short read the bytes beyond the end keep their old values.
        copy_out(rt, address, copy_.data(), count);
        out_ = copy_.data();
    }
    u8* data() const { return out_; }
    // Must be called after the read and before anything looks at the guest buffer; the destructor
    // does not do it. For a direct buffer it does nothing.
    void finish() {
        if (!copy_.empty()) copy_in(rt_, address_, copy_.data(), copy_.size());
    }

  private:
    Runtime& rt_;
    u32 address_;
    // Points into guest memory or into `copy_`. A plain copy of this object would still point at
    // the original's bytes, which is why `read_buffer` builds it in place.
    u8* out_ = nullptr;
    std::vector<u8> copy_;
};

// None, with the error in v0, when any of the buffer lies outside guest memory.
std::optional<ReadBuffer> read_buffer(Runtime& rt, AllegrexContext& ctx) {
    const u32 buffer = ctx.gpr[reg_a1];
    const u32 count = ctx.gpr[reg_a2];
    // The whole requested length must be valid, even when the file has fewer bytes left.
    if (valid_range(rt, buffer, count))
        return std::optional<ReadBuffer>(std::in_place, rt, buffer, count);
    ctx.gpr[reg_v0] = io_error_bad_fd;
    return std::nullopt;
}

void read_range(Runtime& rt, AllegrexContext& ctx, i32 fd, UmdRange& range) {
    const u32 count = ctx.gpr[reg_a2];
    std::optional<ReadBuffer> out = read_buffer(rt, ctx);
    if (!out) return;
    // The request and its release address are fetched before the read, so the bytes it writes into
    // guest memory cannot change them.
    const StreamRequest request = stream_request(rt, ctx);
    const u32 release_pc = request.present ? io_handoff_release_pc(rt, request.address) : 0;
    const u64 n = timed_read([&] { return read_disc(range, {out->data(), count}); });
    out->finish();
    if (io_diag())
        std::fprintf(stderr, "[io] sceIoRead virtual fd=%d size=%u -> %llu\n", fd, count,
                     static_cast<unsigned long long>(n));
    if (umd_stream_diag() && request.present)
        report_stream_read(rt, ctx, request, count, n, release_pc);
    // A read that yields nothing returns to the caller directly. Otherwise the byte count goes to
    // `io_handoff` together with the context, and v0 is not written here.
    if (n == 0) {
        ctx.gpr[reg_v0] = 0;
        return;
    }
    io_handoff(rt, ctx, static_cast<u32>(n), release_pc);
}

void read_host_file(Runtime& rt, AllegrexContext& ctx, std::ifstream& stream) {
    const u32 count = ctx.gpr[reg_a2];
    std::optional<ReadBuffer> out = read_buffer(rt, ctx);
    if (!out) return;
    const u64 n = timed_read([&]() -> u64 {
        // A short read leaves the stream at end of file, so later reads give 0 until a seek clears
        // that state. Reading 64 bytes at a time from a 100-byte file gives 64, 36, then 0.
        if (!stream.good() || count == 0) return 0;
        stream.read(reinterpret_cast<char*>(out->data()), count);
        return static_cast<u64>(stream.gcount());
    });
    out->finish();
    ctx.gpr[reg_v0] = static_cast<u32>(n);
}

// A new position base + offset within [0, limit], or nothing.
std::optional<i64> offset_position(u64 base, i64 offset, u64 limit) {
    // The sum is formed in 128 bits because an unsigned base plus a signed offset can leave the
    // range of either 64-bit type. Base 10 with offset -11 gives -1 and is refused.
    const __int128 position = static_cast<__int128>(base) + offset;
    if (position < 0 || position > static_cast<__int128>(limit)) return std::nullopt;
    return static_cast<i64>(position);
}

// Moves a virtual range's position, counted from the range's own start. The end itself is a valid
// position but nothing beyond it: with size 4096 and whence 2, offset -512 gives 3584 and offset 1
// is refused. A refused seek leaves the position alone.
std::optional<i64> seek_range(UmdRange& range, i64 offset, u32 whence, u64 limit) {
    u64 base = 0;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = range.position; break;
    case 2: base = range.size; break;
    default: return std::nullopt;
    }
    const auto position = offset_position(base, offset, std::min(range.size, limit));
    if (position) range.position = static_cast<u64>(*position);
    return position;
}

// Seeks a host stream from its start, position or end. The stream keeps its old position when
// the new one would be negative, overflow or exceed `limit`.
std::optional<i64> seek_stream(std::ifstream& stream, i64 offset, u32 whence, u64 limit) {
    // An earlier short read leaves failure flags set, and `tellg` would then return -1.
    stream.clear();
    const std::streamoff current = stream.tellg();
    if (current < 0) return std::nullopt;
    u64 base = static_cast<u64>(current);
    if (whence == 2) {
        // The size is found by going to the end and back, so the stream is at its old position
        // again before the new one is checked.
        stream.seekg(0, std::ios::end);
        const std::streamoff end = stream.tellg();
        stream.clear();
        stream.seekg(current);
        if (end < 0) return std::nullopt;
        base = static_cast<u64>(end);
    } else if (whence == 0) {
        base = 0;
    }
    const auto position =
        offset_position(base, offset, std::min<u64>(limit, static_cast<u64>(INT64_MAX)));
    if (!position) return std::nullopt;
    stream.seekg(static_cast<std::streamoff>(*position));
    const std::streamoff now = stream.tellg();
    if (stream.fail() || now < 0) {
        // The flags must be cleared before the old position can be restored.
        stream.clear();
        stream.seekg(current);
        return std::nullopt;
    }
    return static_cast<i64>(now);
}

} // namespace

void sceIoOpen(Runtime& rt, AllegrexContext& ctx) {
    const std::string guest = read_string(rt, ctx.gpr[reg_a0], 256);
    const u32 flags = ctx.gpr[reg_a1];
    const fs::path host = resolve_guest_path(rt, guest);
    if (const auto raw = parse_raw_disc_path(guest)) {
        // A raw path outside the disc falls through and is tried as an ordinary path.
        if (const auto fd = open_raw(*raw, guest)) {
            ctx.gpr[reg_v0] = static_cast<u32>(*fd);
            return;
        }
    }
    ctx.gpr[reg_v0] = open_ordinary(guest, host, flags);
}

void sceIoRead(Runtime& rt, AllegrexContext& ctx) {
    IoState& io = io_state();
    const i32 fd = fd_arg(ctx);
    // A descriptor lives in just one of these tables, so the order of the lookups does not affect
    // the result.
    if (auto range = io.umd_ranges.find(fd); range != io.umd_ranges.end()) {
        read_range(rt, ctx, fd, range->second);
    } else if (io.empty_umd_fds.contains(fd)) {
        ctx.gpr[reg_v0] = 0;
    } else if (auto file = io.open_files.find(fd); file != io.open_files.end()) {
        read_host_file(rt, ctx, file->second);
    } else {
        ctx.gpr[reg_v0] = io_error_bad_fd;
    }
}

void sceIoLseek(Runtime& rt, AllegrexContext& ctx) {
    IoState& io = io_state();
    const i32 fd = fd_arg(ctx);
    // The 64-bit offset takes an aligned register pair, a2 low and a3 high, which leaves a1 unused
    // and moves whence to t0. With a2 = 0xFFFFFFF0 and a3 = 0xFFFFFFFF the offset is -16.
    const i64 offset = static_cast<i64>((u64{ctx.gpr[reg_a3]} << 32) | ctx.gpr[reg_a2]);
    const u32 whence = ctx.gpr[reg_t0];
    if (auto range = io.umd_ranges.find(fd); range != io.umd_ranges.end()) {
        // The largest u64 as limit means that the size of the range alone bounds the position.
        const auto position = seek_range(range->second, offset, whence, ~u64{0});
        if (!position) return set_error64(ctx, io_error_invalid);
        if (io_diag())
            std::fprintf(stderr, "[io] sceIoLseek virtual fd=%d -> %lld\n", fd,
                         static_cast<long long>(*position));
        return set_result64(ctx, *position);
    }
    const auto file = io.open_files.find(fd);
    // An unknown whence on a host file gives the bad-descriptor code, whereas on a virtual range
    // it gives the invalid code.
    if (file == io.open_files.end() || whence > 2) {
        if (io_diag())
            std::fprintf(stderr, "[io] sceIoLseek rejected fd=%d offset=%lld whence=%u open=%d\n",
                         fd, static_cast<long long>(offset), whence,
                         file != io.open_files.end() ? 1 : 0);
        return set_error64(ctx, io_error_bad_fd);
    }
    const auto position = seek_stream(file->second, offset, whence, ~u64{0});
    if (!position) return set_error64(ctx, io_error_invalid);
    if (io_diag())
        std::fprintf(stderr, "[io] sceIoLseek fd=%d offset=%lld whence=%u -> %lld\n", fd,
                     static_cast<long long>(offset), whence, static_cast<long long>(*position));
    set_result64(ctx, *position);
}

void sceIoLseek32(Runtime& rt, AllegrexContext& ctx) {
    IoState& io = io_state();
    const i32 fd = fd_arg(ctx);
    // The cast extends the sign, so 0xFFFFFFFC means -4.
    const i64 offset = static_cast<i32>(ctx.gpr[reg_a1]);
    const u32 whence = ctx.gpr[reg_a2];
    // Keeps accepted positions non-negative in a signed 32-bit result. A seek beyond it fails and
    // leaves the file where it was.
    constexpr u64 limit = 0x7FFFFFFF;
    std::optional<i64> position;
    if (auto range = io.umd_ranges.find(fd); range != io.umd_ranges.end()) {
        position = seek_range(range->second, offset, whence, limit);
    } else if (auto file = io.open_files.find(fd); file != io.open_files.end() && whence <= 2) {
        position = seek_stream(file->second, offset, whence, limit);
    } else {
        ctx.gpr[reg_v0] = io_error_bad_fd;
        return;
    }
    ctx.gpr[reg_v0] = position ? static_cast<u32>(*position) : io_error_invalid;
}

void sceIoClose(Runtime& rt, AllegrexContext& ctx) {
    IoState& io = io_state();
    const i32 fd = fd_arg(ctx);
    // Evaluation stops at the first table that held the descriptor. Erasing an open file destroys
    // its stream, which closes the host file; directory descriptors are not looked up here.
    const bool closed =
        io.open_files.erase(fd) != 0 || io.empty_umd_fds.erase(fd) != 0 || io.umd_ranges.erase(fd);
    if (file_object_diag())
        std::fprintf(stderr, "[fileobj-hle] close fd=%d closed=%d\n", fd, closed ? 1 : 0);
    ctx.gpr[reg_v0] = closed ? 0 : io_error_bad_fd;
}

void sceUmdGetDriveStat(Runtime&, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] = 0x32;
}

} // namespace marlix
