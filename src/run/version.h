// The version of this build, made by the build (cmake/version.cmake).
#pragma once

// The project's version, then the git description where the build was
// made from a git checkout: "0.9.0 (git 1a2b3c4)".
extern const char FORKLOG_VERSION[];
