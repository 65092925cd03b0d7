# Sourced by every build script: one ccache set-up, so that build folders share their objects
# (paths below the checkout are hashed relative to it; precompiled headers are cacheable).
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_NOHASHDIR=1
