/*
 * Replaces a wildcard name by the sorted matches of one Windows directory search; on other systems
 * the list is returned as it came. Arguments are expanded one at a time, so they keep their order,
 * sorting stays within one pattern, and a file matched by two patterns appears twice.
 */
#include "platform/wildcard_expansion.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "platform/windows_text.h"
#endif

namespace velmora {

#ifdef _WIN32

namespace {

struct FindCloser {
    void operator()(HANDLE search) const { FindClose(search); }
};
using UniqueSearch = std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser>;

// The order NTFS lists a folder in, which Windows programs show: without
// regard to case (exact spelling breaks ties, for other file systems).
bool ComesBefore(const std::wstring& a, const std::wstring& b) {
    const int order =
        CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE);
    // "a.png" comes before "B.png" despite its higher code; "A.png" and "a.png" compare equal, and
    // the plain comparison then puts "A.png" first.
    return order == CSTR_LESS_THAN || (order == CSTR_EQUAL && a < b);
}

std::vector<std::wstring> MatchingLeaves(const std::string& pattern) {
    std::vector<std::wstring> leaves;
    WIN32_FIND_DATAW found;
    HANDLE handle = FindFirstFileW(Widen(pattern).c_str(), &found);
    if (handle == INVALID_HANDLE_VALUE) return leaves;
    // Wrapped only after the check above: INVALID_HANDLE_VALUE is not null, so the pointer would
    // pass it to FindClose.
    const UniqueSearch search(handle);
    do {
        const std::wstring leaf = found.cFileName;
        if (leaf != L"." && leaf != L"..") leaves.push_back(leaf);
    } while (FindNextFileW(handle, &found));
    std::sort(leaves.begin(), leaves.end(), ComesBefore);
    return leaves;
}

bool HasWildcards(const std::string& name) {
    // The "?" of a "\\?\" prefix is none.
    const size_t start = name.starts_with("\\\\?\\") ? 4 : 0;
    return name.find_first_of("*?", start) != std::string::npos;
}

void AppendExpanded(const std::string& name, std::vector<std::string>& expanded) {
    const std::vector<std::wstring> leaves =
        HasWildcards(name) ? MatchingLeaves(name) : std::vector<std::wstring>{};
    // Covers a name without wildcards as well as a search that failed or found nothing.
    if (leaves.empty()) {
        expanded.push_back(name);
        return;
    }
    const size_t folderEnd = name.find_last_of("/\\:");
    const std::string folder = folderEnd == std::string::npos ? "" : name.substr(0, folderEnd + 1);
    for (const std::wstring& leaf : leaves) expanded.push_back(folder + Narrow(leaf));
}

}  // namespace

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& names) {
    std::vector<std::string> expanded;
    for (const std::string& name : names) AppendExpanded(name, expanded);
    return expanded;
}

#else

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& names) {
    return names;
}

#endif

}  // namespace velmora
