#pragma once

#include <librsvg/rsvg.h>

namespace velmora {

// The librsvg, Cairo and GLib functions the SVG reader calls. librsvg pulls in some
// fifty libraries; they are loaded on the first SVG read, not at every start.
struct Librsvg {
    decltype(&rsvg_handle_new_from_data) handle_new_from_data;
    decltype(&rsvg_handle_set_dpi) handle_set_dpi;
    decltype(&rsvg_handle_get_intrinsic_dimensions) handle_get_intrinsic_dimensions;
    decltype(&rsvg_handle_get_intrinsic_size_in_pixels) handle_get_intrinsic_size_in_pixels;
    decltype(&rsvg_handle_render_document) handle_render_document;
    decltype(&g_object_unref) object_unref;
    decltype(&g_error_free) error_free;
    decltype(&cairo_image_surface_create_for_data) image_surface_create_for_data;
    decltype(&cairo_surface_status) surface_status;
    decltype(&cairo_surface_flush) surface_flush;
    decltype(&cairo_surface_destroy) surface_destroy;
    decltype(&cairo_create) create;
    decltype(&cairo_translate) translate;
    decltype(&cairo_scale) scale;
    decltype(&cairo_destroy) destroy;
};

// Loaded once per process; an ImageError saying what is missing when the library
// or one of its functions cannot be found.
const Librsvg& LoadLibrsvg();

}  // namespace velmora
