// Library output kept off the terminal. Some codec libraries glaro reads with (libjxl, libde265,
// libdav1d, aom, LibRaw's helpers) write a line to stderr or stdout for each fault they meet in a
// damaged file, with no way to turn that off. The C library's output calls they use are taken
// over here: on a thread inside a CQuietLibraryOutput scope, whatever goes to stderr or stdout
// is dropped; every other call is handed on to the C library's own function unchanged.
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include <dlfcn.h>

#include "formats/ReaderInput.h"

namespace {

thread_local bool t_bQuiet = false;

bool Dropped(std::FILE* pStream) noexcept
{
    return t_bQuiet && (pStream == stderr || pStream == stdout);
}

template <typename Function> Function Next(const char* pszName) noexcept
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, pszName));
}

using VfprintfChk = int (*)(std::FILE*, int, const char*, va_list);
using Fwrite = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
using Fputs = int (*)(const char*, std::FILE*);

int ForwardVfprintf(std::FILE* pStream, int nFlag, const char* pszFormat, va_list args) noexcept
{
    static const auto pNext = Next<VfprintfChk>("__vfprintf_chk");
    return pNext != nullptr ? pNext(pStream, nFlag, pszFormat, args)
                            : std::vfprintf(pStream, pszFormat, args);
}

}  // namespace

bool QuietLibraryOutput() noexcept
{
    return t_bQuiet;
}

void SetQuietLibraryOutput(bool bQuiet) noexcept
{
    t_bQuiet = bQuiet;
}

extern "C" {

int __vfprintf_chk(std::FILE* pStream, int nFlag, const char* pszFormat, va_list args)
{
    if (Dropped(pStream))
        return 0;
    return ForwardVfprintf(pStream, nFlag, pszFormat, args);
}

int __fprintf_chk(std::FILE* pStream, int nFlag, const char* pszFormat, ...)
{
    if (Dropped(pStream))
        return 0;
    va_list args;
    va_start(args, pszFormat);
    const int n = ForwardVfprintf(pStream, nFlag, pszFormat, args);
    va_end(args);
    return n;
}

int __printf_chk(int nFlag, const char* pszFormat, ...)
{
    if (Dropped(stdout))
        return 0;
    va_list args;
    va_start(args, pszFormat);
    const int n = ForwardVfprintf(stdout, nFlag, pszFormat, args);
    va_end(args);
    return n;
}

std::size_t fwrite(const void* pData, std::size_t nSize, std::size_t nCount, std::FILE* pStream)
{
    if (Dropped(pStream))
        return nCount;
    static const auto pNext = Next<Fwrite>("fwrite");
    return pNext != nullptr ? pNext(pData, nSize, nCount, pStream) : 0;
}

int fputs(const char* pszText, std::FILE* pStream)
{
    if (Dropped(pStream))
        return 1;
    static const auto pNext = Next<Fputs>("fputs");
    return pNext != nullptr ? pNext(pszText, pStream) : EOF;
}

}  // extern "C"
