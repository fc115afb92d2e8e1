/*
 * Loads librsvg at run time and serves its functions from a table of pointers. The first
 * LoadLibrsvg call opens the library and looks up the names; the outcome, table or error text, is
 * kept for the rest of the process. Later calls return the same table or throw the same message,
 * without another try.
 */
#include "codecs/svg/librsvg.h"

#include <string>

#include "platform/errors.h"
#include "platform/shared_library.h"

namespace velmora {

namespace {

constexpr const char* kLibrsvgName = "librsvg-2.so.2";

class LoadedLibrsvg {
public:
    LoadedLibrsvg() : library_(kLibrsvgName) {
        if (!library_.IsOpen()) {
            error_ = "SVG images need librsvg: " + library_.Error();
            return;
        }
        if (!FindAll())
            error_ = "SVG images need librsvg 2.52 or later: " + missing_ + " not found";
    }

    const Librsvg& Functions() const {
        // Thrown here and not in the constructor: a static whose constructor throws stays
        // uninitialised, so each call would load again.
        if (!error_.empty()) throw ImageError(error_);
        return functions_;
    }

private:
    // Function is deduced from the slot, so each pointer gets the signature that the library's
    // headers declare.
    template <typename Function>
    bool Find(const char* name, Function*& slot) {
        if (library_.Find(name, slot)) return true;
        if (missing_.empty()) missing_ = name;
        return false;
    }

    bool FindAll() {
        Librsvg& f = functions_;
        // Every lookup runs, so that the message names the first missing one.
        const bool found[] = {
            Find("rsvg_handle_new_from_data", f.handle_new_from_data),
            Find("rsvg_handle_set_dpi", f.handle_set_dpi),
            Find("rsvg_handle_get_intrinsic_dimensions", f.handle_get_intrinsic_dimensions),
            Find("rsvg_handle_get_intrinsic_size_in_pixels", f.handle_get_intrinsic_size_in_pixels),
            Find("rsvg_handle_render_document", f.handle_render_document),
            Find("g_object_unref", f.object_unref),
            Find("g_error_free", f.error_free),
            Find("cairo_image_surface_create_for_data", f.image_surface_create_for_data),
            Find("cairo_surface_status", f.surface_status),
            Find("cairo_surface_flush", f.surface_flush),
            Find("cairo_surface_destroy", f.surface_destroy),
            Find("cairo_create", f.create),
            Find("cairo_translate", f.translate),
            Find("cairo_scale", f.scale),
            Find("cairo_destroy", f.destroy),
        };
        for (const bool each : found)
            if (!each) return false;
        return true;
    }

    SharedLibrary library_;
    // Handed out only when every lookup succeeded, so callers need no null checks.
    Librsvg functions_{};
    std::string missing_;
    std::string error_;
};

}  // namespace

const Librsvg& LoadLibrsvg() {
    // Threads that arrive together wait here for one load.
    static const LoadedLibrsvg loaded;
    return loaded.Functions();
}

}  // namespace velmora
