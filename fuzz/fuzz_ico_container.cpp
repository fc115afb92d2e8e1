// The icon container: load any bytes as an ICO or CUR file; whatever loads is
// saved and loaded again, which must succeed.
#include "fuzz/fuzz_support.h"

#if __has_include("codecs/icon/icon_cursor.h")
#include "codecs/icon/icon_cursor.h"
#define VELMORA_HAVE_ICON_CURSOR 1
#endif

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef VELMORA_HAVE_ICON_CURSOR
    IconCursor icon;
    bool loaded = false;
    fuzz::ExpectOnlyImageErrors(size, [&] {
        MemoryStream stream = fuzz::StreamOf(data, size);
        icon.LoadFromStream(stream);
        loaded = true;
    });
    if (!loaded || icon.Count() == 0) return 0;
    MemoryStream saved;
    icon.SaveToStream(saved);
    saved.Seek(0);
    IconCursor reloaded;
    reloaded.LoadFromStream(saved);
    if (reloaded.Count() != icon.Count()) std::abort();
#else
    (void)data;
    (void)size;
#endif
    return 0;
}
