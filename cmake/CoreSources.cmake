# The image core's sources, shared by the build and the fuzz targets. Paths are
# relative to the project root: prefix them with it.
set(VELMORA_CORE_SOURCES
  platform/atomic_file_output.cpp platform/codec.cpp platform/command_line.cpp
  platform/console_output.cpp platform/file_hand_over.cpp platform/file_identity.cpp
  platform/file_version.cpp
  platform/helper_thread.cpp
  platform/image.cpp platform/interrupt_cleanup.cpp platform/memory.cpp
  platform/process_heap.cpp platform/process_runner.cpp platform/shared_library.cpp
  platform/stream.cpp platform/temporary_file.cpp platform/wildcard_expansion.cpp
  image/bitmap.cpp image/bitmap_reader.cpp image/codec_registry.cpp image/image_format.cpp
  image/resample.cpp image/resample_fine.cpp image/resample_kernel.cpp
  codecs/register_codecs.cpp
  codecs/bmp/bmp_reader.cpp codecs/bmp/bmp_writer.cpp
  codecs/gif/gif_lzw.cpp codecs/gif/gif_reader.cpp
  codecs/icon/ico_reader.cpp codecs/icon/icon_cursor.cpp codecs/icon/icon_entry.cpp
  codecs/icon/icon_image.cpp
  codecs/jpeg/jpeg_decompressor.cpp codecs/jpeg/jpeg_reader.cpp
  codecs/png/deflate_decoder.cpp codecs/png/png_chunks.cpp codecs/png/png_common.cpp
  codecs/png/png_inflate.cpp codecs/png/png_reader.cpp codecs/png/png_rows.cpp
  codecs/png/png_unfilter.cpp codecs/png/png_writer.cpp codecs/png/split_inflate.cpp)
# The contained child and its end of the channel, for each system. On Windows,
# which needs no library for it, the core always has it.
if(WIN32)
  set(VELMORA_PARENT_CHANNEL_SOURCE platform/parent_channel_windows.cpp)
  list(APPEND VELMORA_CORE_SOURCES platform/contained_process_windows.cpp)
  set(VELMORA_SVG_SOURCES codecs/svg/svg_document.cpp codecs/svg/svg_reader.cpp)
  # The renderer child's own program: the only code that calls QtSvg. It is
  # Qt code, so it lives with the window's, though it is no part of the window.
  set(VELMORA_SVG_HELPER_SOURCES app/svg_renderer/qt_svg_helper_main.cpp
    codecs/svg/renderer_replies.cpp platform/memory.cpp ${VELMORA_PARENT_CHANNEL_SOURCE})
else()
  set(VELMORA_PARENT_CHANNEL_SOURCE platform/parent_channel_posix.cpp)
  set(VELMORA_SVG_SOURCES codecs/svg/svg_document.cpp codecs/svg/svg_reader.cpp
    platform/contained_process_posix.cpp)
  # The renderer child's own program: the only code that calls librsvg.
  set(VELMORA_SVG_HELPER_SOURCES codecs/svg/svg_helper_main.cpp codecs/svg/renderer_replies.cpp
    codecs/svg/rsvg_drawing.cpp codecs/svg/librsvg.cpp platform/memory.cpp
    platform/process_heap.cpp platform/shared_library.cpp ${VELMORA_PARENT_CHANNEL_SOURCE}
    codecs/svg/renderer_sandbox.cpp)
endif()
set(VELMORA_WEBP_SOURCES codecs/webp/webp_reader.cpp codecs/webp/webp_container.cpp)
