#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace velmora {

// The handles a child started with this list inherits, and none other: without
// it a child inherits every inheritable handle of this process, among them the
// pipes another thread is handing to its own child at that moment. Each handle
// is inheritable only while the list lives.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!InitializeProcThreadAttributeList(List(), 1, 0, &size)) {
            Fail();
            return;
        }
        initialised_ = true;
        for (HANDLE handle : handles_) {
            if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
                Fail();
                return;
            }
        }
        if (!UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                       nullptr))
            Fail();
    }
    ~InheritedHandles() {
        for (HANDLE handle : handles_) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
        if (initialised_) DeleteProcThreadAttributeList(List());
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    // 0 when the list is ready, else the system's error code.
    DWORD Error() const { return error_; }
    LPPROC_THREAD_ATTRIBUTE_LIST List() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    void Fail() { error_ = GetLastError(); }

    std::vector<HANDLE> handles_;
    std::vector<uint8_t> storage_;
    bool initialised_ = false;
    DWORD error_ = 0;
};

}  // namespace velmora
