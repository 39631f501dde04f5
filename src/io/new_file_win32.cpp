/*
 * Writes the bytes to a hidden temporary file in the target's folder, flushes it, then moves it to
 * the wanted name, so a half-written file never stands under that name. The move refuses a name
 * already in use, which comes back as taken and not as an error. Failures after the temporary file
 * is made delete it before they are reported.
 */
#include "io/new_file.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <windows.h>

#include "errors/errors.hpp"
#include "io/host.hpp"
#include "io/platform.hpp"

namespace m3snap {

namespace {

std::string system_reason(DWORD error) {
    // Put back because last_error_text takes no code, and DeleteFileW may have changed the
    // thread's last error.
    SetLastError(error);
    return host::last_error_text();
}

[[noreturn]] void fail(const std::string& path, DWORD error, const std::wstring& temp) {
    if (!temp.empty()) DeleteFileW(temp.c_str());
    write_error(path, system_reason(error));
}

} // namespace

new_file publish_new_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path p = host::path_of(path);
    if (is_reserved_device_name(path.substr(path.find_last_of("/\\:") + 1)))
        cannot_create(path, "Windows keeps that name for a device");
    const std::wstring base = L"." + p.filename().wstring() + L".m3snap-";
    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // A name left by an earlier process with the same id is stepped over by counting n up.
    for (unsigned n = 0; h == INVALID_HANDLE_VALUE; ++n) {
        temp = (p.parent_path() / (base + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(n)))
                   .wstring();
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            cannot_create(path, system_reason(GetLastError()));
    }
    bool written = true;
    std::size_t at = 0;
    while (written && at < bytes.size()) {
        DWORD n = 0;
        // WriteFile counts in 32 bits: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
        written = WriteFile(h, bytes.data() + at, part, &n, nullptr) && n > 0;
        at += n;
    }
    written = written && FlushFileBuffers(h);
    // Read before CloseHandle, which may change it.
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!written) fail(path, error, temp);
    // The move keeps attributes, so the file would stay hidden.
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name exists.
    if (!MoveFileExW(temp.c_str(), p.wstring().c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD e = GetLastError();
        DeleteFileW(temp.c_str());
        if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return new_file::taken;
        fail(path, e, {});
    }
    return new_file::made;
}

} // namespace m3snap
