#pragma once

#include <memory>
#include <string>

namespace velmora {

// A system library opened at run time, so that a program which seldom needs it
// does not pay for loading it (and all it depends on) at every start.
class SharedLibrary {
public:
    // Empty when the library cannot be opened; Error() says why.
    explicit SharedLibrary(const std::string& name);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool IsOpen() const { return handle_ != nullptr; }
    const std::string& Error() const { return error_; }

    // The address of an exported function or object of the library or of a library it
    // depends on; null when there is none.
    void* Symbol(const char* name) const;

    // Symbol cast to the type of `declared`, the function as its header declares it.
    template <typename Function>
    bool Find(const char* name, Function*& declared) const {
        declared = reinterpret_cast<Function*>(Symbol(name));
        return declared != nullptr;
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace velmora
