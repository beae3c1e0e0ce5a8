/*
 * Carries an imported call from its stub to the registered handler. Both entry points count the
 * call, find the handler's slot by module and NID, and pass it to invoke, which applies the return
 * rule; call_hle also remembers the slot per stub index. Handlers must be registered before the
 * first call that needs them, or that call stops the run.
 */
#include "runtime/imports/hle_bridge.h"

#include "runtime/dispatch/dispatch.h"
#include "runtime/format.h"

namespace marlix {

namespace {

void count_call(Runtime& rt, std::string_view module, u32 nid) {
    // Counting comes before the lookup, so an import without a handler is counted too.
    if (rt.hle_histogram) ++rt.hle_call_counts[hle_key(module, nid)];
}

HleHandler* find_handler(Runtime& rt, std::string_view module, u32 nid) {
    // Uses find rather than operator[], so a failed lookup adds no empty module or handler.
    const auto found_module = rt.hle_modules.find(std::string(module));
    if (found_module == rt.hle_modules.end()) return nullptr;
    const auto found = found_module->second.find(nid);
    return found == found_module->second.end() ? nullptr : &found->second;
}

void stop_missing_import(Runtime& rt, std::string_view module, u32 nid) {
    const std::string module_name(module);
    const std::string name = hle_function_name(rt.hle_names, module_name, nid).value_or(hex32(nid));
    stop(rt, "Missing HLE import " + quoted_text(module_name) + "::" + quoted_text(name));
}

// Runs the handler and then the return rule. Only locals and the slot address are kept across
// the handler call: a nested bridge call may grow the import cache.
void invoke(Runtime& rt, HleHandler& handler, AllegrexContext& ctx) {
    const ThreadSnapshot before = take_thread_snapshot();
    const u32 pc = ctx.pc;
    // ra is saved because the handler may make guest calls or change registers before it returns.
    const u32 ra = ctx.gpr[reg_ra];
    handler(rt, ctx);
    if (rt.stopped || post_hle_hook == nullptr) return;
    // An unchanged pc means return to the caller only if the same thread is still current; after a
    // switch, ctx.pc must stay as the handler left it.
    if (same_thread(before) && ctx.pc == pc) ctx.pc = ra;
    post_hle_hook(rt, ctx);
}

} // namespace

void register_hle(Runtime& rt, std::string module, u32 nid, HleHandler handler) {
    auto& slots = rt.hle_modules[std::move(module)];
    // Assigning into the existing slot keeps its address, which cached stubs hold.
    slots[nid] = std::move(handler);
}

void call_hle(Runtime& rt, u32 stub_index, std::string_view module, u32 nid, AllegrexContext& ctx) {
    count_call(rt, module, nid);
    HleHandler* handler =
        stub_index < rt.import_cache.size() ? rt.import_cache[stub_index] : nullptr;
    if (handler == nullptr) {
        handler = find_handler(rt, module, nid);
        if (handler == nullptr) return stop_missing_import(rt, module, nid);
        if (stub_index >= rt.import_cache.size())
            rt.import_cache.resize(u64{stub_index} + 1, nullptr);
        rt.import_cache[stub_index] = handler;
    }
    invoke(rt, *handler, ctx);
}

void call_hle_direct(Runtime& rt, std::string_view module, u32 nid, AllegrexContext& ctx) {
    count_call(rt, module, nid);
    HleHandler* handler = find_handler(rt, module, nid);
    if (handler == nullptr) return stop_missing_import(rt, module, nid);
    invoke(rt, *handler, ctx);
}

} // namespace marlix
