#include "platform/shared_library.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <dlfcn.h>
#endif

namespace velmora {

#if defined(_WIN32)

SharedLibrary::SharedLibrary(const std::string& name) {
    handle_ = LoadLibraryW(Widen(name).c_str());
    if (!handle_) error_ = "Cannot load " + name;
}

SharedLibrary::~SharedLibrary() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::Symbol(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

#else

SharedLibrary::SharedLibrary(const std::string& name) {
    // Local: the library's names stay out of the program's own lookups. Never unmapped:
    // libraries such as GLib register types and exit handlers that outlive a close.
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) {
        const char* why = dlerror();
        error_ = why ? why : "Cannot load " + name;
    }
}

SharedLibrary::~SharedLibrary() {
    if (handle_) dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

#endif

}  // namespace velmora
