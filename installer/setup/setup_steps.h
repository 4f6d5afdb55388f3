// The installer's steps, apart from the dialogs that lead to them: the installation mode,
// the destination's proposal and checks, the copy list for a mode, the service, the event
// source, the settings and the File Manager registration. The interactive and the
// unattended sequences both run them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/services/services.h"

// Fixed names of the installation.
constexpr const char* kFrameTitle = "Halvex Wendrake Setup";
constexpr const char* kServiceName = "Wendrake";
constexpr const char* kServiceDisplayName = "Wendrake Server";
constexpr const char* kDestinationBelowDrive = "\\WIN32APP\\HVX\\Wendrake\\";
constexpr const char* kServerProgramName = "KORAX";
constexpr const char* kServerProgramExtension = ".EXE";
constexpr const char* kEventSourceKeyPath = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr const char* kEditorLibraryName = "\\zephlin.dll";
constexpr const char* kFileManagerProfile = "winfile.ini";
constexpr const char* kFileManagerSection = "AddOns";
constexpr const char* kFileManagerEntry = "KORAX File Manager Extension";
constexpr const char* kReadMeCommand = "NOTEPAD %sREAD.ME";
constexpr const char* kAppletCommand = "CONTROL \"Wendrake\"";
constexpr const char* kInfName = "setup.inf";
constexpr const char* kCtl3dLibrary = "CTL3D32.DLL";
constexpr const char* kRuntimeLibrary = "MSVCRT20.DLL";
constexpr uint32_t kTypesSupported = 7;   // error, warning and information

constexpr size_t kSetupPathCapacity = 260;   // an NT path and its terminator

// Installation modes: a new installation, or an upgrade by the two boxes of dialog 112.
enum class InstallMode : uint8_t { New, ResetOnly, ResetAndSamples, KeepAndSamples, KeepOnly };
InstallMode UpgradeModeFromBoxes(bool resetConfiguration, bool copySamples);
bool ModeResetsConfiguration(InstallMode mode);
bool ModeCopiesSamples(InstallMode mode);
const char* ModeName(InstallMode mode);

// The proposed destination: the Windows directory's drive ("C:" when the text is shorter
// than two characters) followed by \WIN32APP\HVX\Wendrake\.
void ProposeDestination(const char* windowsDirectory, char* destination, size_t capacity);

// Why a destination is refused.
enum class DestinationCheck : uint8_t { Accepted, Empty, Invalid, IsSource, CannotCreate };
// Checks the text entered (with or without its trailing "\") against the source directory
// and creates the directory. On Accepted, *destination holds the text with a trailing "\".
// The source is refused in any spelling that names the same directory.
DestinationCheck CheckDestination(const char* text, const char* sourceDirectory, char* destination,
                                  size_t capacity);
const char* DestinationCheckText(DestinationCheck check);

// Builds the copy list for the mode: "Files" to the destination, "control" and "system" to
// the system directory, the samples' sections when the mode copies them, "ctl3d" and
// "msvcrt" when their libraries are not in the system directory yet. Returns 0, or 13
// (with *why) when a section is missing from setup.inf.
[[nodiscard]] uint32_t BuildCopyList(InstallMode mode, const char* sourceDirectory,
                                     const char* destination, std::string* why);

// Stops the service before its files are replaced. 0 when it is stopped or stopping.
[[nodiscard]] uint32_t StopServiceForUpgrade(ServiceHandle service);

// Creates the service (mode new) or points the existing one at the server program.
[[nodiscard]] uint32_t CreateOrRepointService(ServiceHandle manager, ServiceHandle existing,
                                              InstallMode mode);
// The server program's NT path in the system directory.
void ServerProgramPath(char* path, size_t capacity);

// Registers the event source; on a failure to set a value the key is deleted again.
[[nodiscard]] uint32_t RegisterServerEventSource();

// Writes the settings for the mode (reset, read, write the kept or default values) and
// the File Manager registration.
[[nodiscard]] uint32_t WriteInstalledSettings(InstallMode mode, const char* destination);
