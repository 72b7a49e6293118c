#pragma once
// How the server view names a host's cloud placement, GPUs and fans (the overview's system
// summary and the system tab share these).

#include "protocol/SessionMessages.h"
#include "protocol/SystemMessages.h"

#include <QString>

#include <vector>

namespace ph::views {

// "AWS", "Google Cloud", "Azure", ...; any other provider code as it is.
QString providerName(const std::string &provider);
// providerName and the instance type, those present, joined by a space.
QString cloudName(const protocol::CloudInfo &cloud);
// Name, "{util}% busy", "{used} of {total}", "{temp} °C", "{power} W", those present, by " · ".
QString gpuText(const protocol::GpuReading &gpu);
// The first n fans as "{name} {rpm with thousands separators} rpm", joined by " · ".
QString fanText(const std::vector<protocol::FanReading> &fans, int n = 4);

} // namespace ph::views
