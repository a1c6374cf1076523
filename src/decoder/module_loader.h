// SPDX-License-Identifier: MIT
// Finding and opening a decoder module: a shared object looked for only in
// folders found from the running executable, never on a search path. Which
// module a picture needs is decided elsewhere (module_decoders.h).
#ifndef OMBRIX_MODULE_LOADER_H
#define OMBRIX_MODULE_LOADER_H

#include "decoder/picture_decoder.h"

#include <string>
#include <vector>

// The folders the modules are looked for in, in order: the running
// executable's own folder (a build tree keeps them beside the executable),
// then the installed modules' folder as reached from it. Empty, with *error
// set, when the executable's path cannot be read.
std::vector<std::string> decoder_module_folders(std::string* error);

// Opens file from the first of folders that has it (a file there that does
// not load is an error: it is not passed over for the next folder), with
// RTLD_NOW | RTLD_LOCAL, and returns what its entry (a decoder_module_entry
// by that name) returns. The module then stays loaded. Null with *error set
// (dlerror's text where the dynamic loader refused) when it cannot be loaded;
// when no folder has the file, the error is that of the last folder's path.
picture_decode_function open_decoder_module(const std::vector<std::string>& folders, const char* file,
                                            const char* entry, std::string* error);

#endif
