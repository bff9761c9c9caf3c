// libcurl, loaded by the first request rather than when the program starts.
//
// libcurl brings two dozen libraries with it (two TLS libraries, Kerberos, LDAP, SSH, IDN, ...).
// Linked into the program, all of them are loaded and bound before main: on Linux that is most of
// what the launcher's start costs beyond its window, which needs none of them before it shows.
// Where the build does not link libcurl (core/CMakeLists.txt), this file defines the libcurl
// functions the core calls; each hands the call to the real one, found in the library named by
// KELMORA_CURL_LIBRARY (libcurl's soname) once, on the first call. A function the core starts to
// use needs a definition here too: without one the program does not link.
//
// When libcurl cannot be loaded, one console line says why and every request fails.

#include "base/console.h"

#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

void* curl_library()
{
    static void* const handle = [] {
        void* loaded = dlopen(KELMORA_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!loaded) {
            const char* error = dlerror();
            kelmora::console_line(std::string("Could not load ") + KELMORA_CURL_LIBRARY + ": " +
                                  (error ? error : "unknown error"));
        }
        return loaded;
    }();
    return handle;
}

// The real function of that name, of the type of the one defined here; null when libcurl is missing.
template <class Function>
Function real(Function /*type*/, const char* name)
{
    void* const library = curl_library();
    return library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

// Stands for whatever function type a callback option carries through the variable arguments.
using AnyFunction = void (*)();

} // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    static const auto function = real(&curl_global_init, "curl_global_init");
    return function ? function(flags) : CURLE_FAILED_INIT;
}

curl_version_info_data* curl_version_info(CURLversion version)
{
    static const auto function = real(&curl_version_info, "curl_version_info");
    static curl_version_info_data missing{};
    if (!function) {
        missing.version = "unavailable";
        return &missing;
    }
    return function(version);
}

CURL* curl_easy_init()
{
    static const auto function = real(&curl_easy_init, "curl_easy_init");
    return function ? function() : nullptr;
}

void curl_easy_cleanup(CURL* curl)
{
    static const auto function = real(&curl_easy_cleanup, "curl_easy_cleanup");
    if (function) {
        function(curl);
    }
}

void curl_easy_reset(CURL* curl)
{
    static const auto function = real(&curl_easy_reset, "curl_easy_reset");
    if (function) {
        function(curl);
    }
}

CURLcode curl_easy_perform(CURL* curl)
{
    static const auto function = real(&curl_easy_perform, "curl_easy_perform");
    return function ? function(curl) : CURLE_FAILED_INIT;
}

// libcurl declares these with an enumeration before the "...", which clang warns may be promoted
// for va_start; the enumerations are int-sized, so the arguments are read where they are.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The one argument after the option is of the kind its number tells, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    static const auto function = real(&curl_easy_setopt, "curl_easy_setopt");
    if (!function) {
        return CURLE_FAILED_INIT;
    }
    std::va_list arguments;
    va_start(arguments, option);
    CURLcode result = CURLE_OK;
    // NOLINTNEXTLINE(bugprone-branch-clone): curl_off_t is long on this system, not on every one.
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = function(handle, option, va_arg(arguments, long));
    } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
        result = function(handle, option, va_arg(arguments, AnyFunction));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        result = function(handle, option, va_arg(arguments, curl_off_t));
    } else {
        // Objects, texts, lists and blobs: a pointer.
        result = function(handle, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    static const auto function = real(&curl_easy_getinfo, "curl_easy_getinfo");
    if (!function) {
        return CURLE_FAILED_INIT;
    }
    std::va_list arguments;
    va_start(arguments, info);
    const CURLcode result = function(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

const char* curl_easy_strerror(CURLcode code)
{
    static const auto function = real(&curl_easy_strerror, "curl_easy_strerror");
    return function ? function(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* data)
{
    static const auto function = real(&curl_slist_append, "curl_slist_append");
    return function ? function(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    static const auto function = real(&curl_slist_free_all, "curl_slist_free_all");
    if (function) {
        function(list);
    }
}

} // extern "C"
