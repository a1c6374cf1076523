// SPDX-License-Identifier: MIT
// The module lookup and dlopen. Runs in the decoder before its confinement
// (opening files is refused after it); nothing here is called once confined.
#include "decoder/module_loader.h"

#include "decoder/decoder_module.h"
#include "version.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// dlerror's text, or fallback when it has none.
std::string loader_error(const char* fallback)
{
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

} // namespace

std::vector<std::string> decoder_module_folders(std::string* error)
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
        *error = std::string("cannot find the running executable: ")
                 + (length < 0 ? std::strerror(errno) : "its path is too long");
        return {};
    }
    const std::string executable(path, static_cast<std::size_t>(length));
    const std::string folder = executable.substr(0, executable.rfind('/') + 1);
    return {folder, folder + kModuleDirFromExecutable + "/"};
}

picture_decode_function open_decoder_module(const std::vector<std::string>& folders, const char* file,
                                            const char* entry, std::string* error)
{
    if (folders.empty()) {
        *error = "no folder to look for the module in";
        return nullptr;
    }
    // The first folder holding the file; none: the last, for dlopen's own
    // words on the missing file.
    std::string path;
    for (const std::string& folder : folders) {
        path = folder + file;
        struct stat info;
        if (stat(path.c_str(), &info) == 0 || errno != ENOENT) {
            break;
        }
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        *error = loader_error("the module does not load");
        return nullptr;
    }
    dlerror();
    const decoder_module_entry find = reinterpret_cast<decoder_module_entry>(dlsym(module, entry));
    if (find == nullptr) {
        *error = loader_error("the module has no entry");
        dlclose(module);
        return nullptr;
    }
    const picture_decode_function decode = find();
    if (decode == nullptr) {
        *error = path + ": the module's entry gave no decoder";
        dlclose(module);
        return nullptr;
    }
    return decode;
}
