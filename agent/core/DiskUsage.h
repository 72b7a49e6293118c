#pragma once
// How much a folder's entries hold on disk, as the storage tab's folder browser shows it: each
// entry's size with everything below it, walked without following links or leaving the folder's
// file system, within a budget of entries (a bigger tree is reported as truncated).

#include "protocol/SystemMessages.h"

#include <string>

namespace ph::agent {

protocol::DirUsage diskUsage(const std::string &path);

} // namespace ph::agent
