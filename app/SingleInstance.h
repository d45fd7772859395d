#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct AppPaths;
class InstanceLock;

// The files in which the system keeps the machine's id, in the order they
// are read: "/etc/machine-id", then "/var/lib/dbus/machine-id".
QStringList systemMachineIdFiles();

// The machine id in the text of a machine-id file: 32 hexadecimal digits,
// with or without the closing line feed, returned in lower case. Anything
// else (empty, "uninitialized", too short or long, other characters, all
// zeros) is no id and gives an empty text, so nothing read from the file
// other than those digits can reach a file name.
QString machineIdFromText(const QByteArray &text);

// The id in the first of `files` that holds one (only its first 64 bytes
// are read); empty when none does.
QString readMachineId(const QStringList &files = systemMachineIdFiles());

// The system's host name as the bytes the system gives (gethostname), not
// decoded.
QByteArray systemHostName();

// The machine's part of the name that marks a running instance: the
// machine id, which stays the same while the machine runs (a host name
// changed by DHCP or by hand does not change it) and differs between
// machines. Without an id, the host name encoded one to one: "host-" and its
// bytes in hexadecimal, or "host-sha256-" and the SHA-256 of a name longer
// than 64 bytes (the system's limit), so that the file name stays short;
// an empty host name is "unknown-host". The result holds only letters,
// digits and "-".
QString instanceMachineName(const QString &machineId, const QByteArray &hostName);
// This machine's.
QString instanceMachineName();

// The name that marks a running instance: the product name, the user's id
// and the machine's name as `instanceMachineName` gives it
// ("Orvanta-<uid>-<machine>"). Two operators logged
// in on one PC (or two test runs of different users) each have their own,
// as the per-session object of the Windows program had, and so has the
// same user on two PCs that share the home folder over the network, each
// driving its own instruments; a second instance of the same user on the
// same PC still meets the first.
QString singleInstanceKey(unsigned int userId, const QString &machineName);
// The key of the user running this process on this machine.
QString singleInstanceKey();

// The lock file that marks a running instance of `userId` on the machine
// named `machineName`: "<key>.lock" in the user's data folder
// (`AppPaths::dataRoot`), which start-up has just made sure exists and can
// be written. Unlike the runtime or temp folder, the place does not move
// with XDG_RUNTIME_DIR or TMPDIR, so every start of the user on the machine
// meets the same file, and nobody else can put one there.
QString singleInstanceLockPath(const AppPaths &paths, unsigned int userId, const QString &machineName);
QString singleInstanceLockPath(const AppPaths &paths);

// The operator's words for why the lock file at `path` could not be taken
// (after `lock` failed on it).
QString instanceLockFailureReason(const InstanceLock &lock, const QString &path);
