#pragma once

#include <QString>

// What a name typed by the operator may be when a page joins it to a folder
// it writes into (the file-name dialog's result, for instance). The name must
// stay one file inside that folder, on Linux and on a Windows share alike.
namespace FileNameRules {

// True when `name` is a usable file name: not empty, not "." or "..", no
// ".." anywhere, no path separator ('/' or '\'), no control character and
// none of the characters Windows forbids in names (< > : " | ? *).
bool isSafeFileName(const QString &name);

// True when `name` is also a folder name every lab PC can use: a safe file
// name (above) that neither begins nor ends with a blank, does not end with a
// dot (Windows drops trailing blanks and dots, so two names would meet in one
// folder) and is none of the device names Windows reserves (CON, PRN, AUX,
// NUL, COM1..COM9, LPT1..LPT9, in any letter case, with or without an
// extension).
bool isPortableFolderName(const QString &name);

// folder + "/" + name when the name is safe; empty otherwise.
QString pathInside(const QString &folder, const QString &name);

} // namespace FileNameRules
