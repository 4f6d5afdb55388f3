// The names and version the whole suite knows the server by: the service name (also the
// event source), the display name shown to people, and the version text.
#pragma once

constexpr const char* kServiceName = "Wendrake";
constexpr const char* kServiceDisplayName = "Wendrake Server";
constexpr const char* kServerVersion = "1.0";
