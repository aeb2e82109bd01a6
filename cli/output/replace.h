// SPDX-License-Identifier: MIT
// The replacement: a new file that takes the output's name once complete.
//
// An output file that is also the input is not overwritten in place: the
// result goes to a new file in the output's own directory, which takes the
// output's name only once it is complete, so that the original survives
// any failure, interrupt or kill up to that point.
//
// A symbolic link named as the output stays a link; its target is what is
// replaced. Another hard link to the file keeps the original contents: the
// name given as the output is the one that gets the result.
#pragma once

#include <climits>

struct replacement {
    int fd = -1;                // the new file, open for writing
    int dir_fd = -1;            // the directory it goes into
    int old_fd = -1;            // the file it replaces, read for its extended attributes
    char base[NAME_MAX + 1]{};  // the name it takes there
    bool unnamed = false;
    char temp_name[NAME_MAX + 1]{};  // a named new file's name in that directory
};

// Starts a replacement of the file at path. Returns false with errno set if
// its directory cannot take a new file, or if the file is a mount point,
// which no rename can replace; nothing is left behind then.
bool replace_begin(const char *path, replacement &r);
// Gives the new file the old one's permission bits, owner, group and
// extended attributes (as far as this process may and the file system
// takes them), makes it durable and renames it over the old one, then syncs
// the directory. Returns false with errno set, the old file untouched and
// nothing left.
bool replace_commit(replacement &r);
// Drops the new file; the old one stays as it was.
void replace_abandon(replacement &r);
