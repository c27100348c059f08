/*
 * Turns the command line into the list of devices to serve. ParseOptions reads the arguments once:
 * settings a device can have of its own go through SetDeviceValue into one set of defaults,
 * process-wide ones go straight into SimOptions, and --device lists are only collected. After the
 * last argument ResolveDevices copies the defaults into the numbered devices, lets
 * ApplyDeviceEntry change or add devices from the lists, expands {addr} and checks the devices
 * against each other. The order of options therefore does not matter between defaults and lists. A
 * failing step returns false with its message in *error, which is passed up unchanged.
 */
#include "sim_options.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pelk/ipv4_address.h"

namespace pelk::sim {

namespace {

// An array rather than a pointer, so that sizeof minus 1 gives the mark's length (6) in
// WithAddress.
constexpr char kAddrMark[] = "{addr}";

// Accepts text only if strtoul consumes all of it and the result is at most max, so "12x" and ""
// fail. Base 0 lets the prefix choose the base: "0x100" and "256" both give 256. *value may have
// been overwritten even when this returns false.
bool Number(const char *text, unsigned long max, unsigned long *value) {
  // strtoul itself accepts a sign and would turn "-1" into the largest unsigned long, so signs are
  // turned away first.
  if (*text == '\0' || *text == '-' || *text == '+') return false;
  // strtoul reports overflow only through errno and leaves it alone on success; without the reset
  // an older error would make a good number fail.
  errno = 0;
  char *end = nullptr;
  *value = std::strtoul(text, &end, 0);
  return errno == 0 && *end == '\0' && *value <= max;
}

// A number min..max for the option or setting label; else *error says so.
bool NumberFor(const std::string &label, const char *text, unsigned long min, unsigned long max,
               unsigned long *value, std::string *error) {
  // The minimum is tested second because *value holds a usable number only once Number has
  // succeeded.
  if (Number(text, max, value) && *value >= min) return true;
  *error = "bad value for " + label + ": " + text;
  return false;
}

// A setting one device may have of its own: an option --NAME, or NAME= in a
// --device list (label names it in errors). *known is false when name is
// none of them.
bool SetDeviceValue(const std::string &name, const char *value, const std::string &label,
                    DeviceSetup *d, bool *known, std::string *error) {
  *known = true;
  // Filled by the number lambda through its reference capture; the branches below read it only
  // after the lambda has returned true.
  unsigned long n = 0;
  const auto number = [&](unsigned long min, unsigned long max) {
    return NumberFor(label, value, min, max, &n, error);
  };
  // File names are stored as typed. {addr} stays in them until ResolveDevices, since defaults are
  // shared by devices whose addresses are not known yet.
  if (name == "flash") {
    d->flashFile = value;
  } else if (name == "save") {
    d->saveFile = value;
  } else if (name == "log") {
    d->logFile = value;
  } else if (name == "delays") {
    d->delaysFile = value;
  } else if (name == "flash-size") {
    if (!number(1, kMaxFlashSize)) return false;
    d->device.flashSize = static_cast<unsigned>(n);
  } else if (name == "block-size") {
    if (!number(0, 0xFFFF)) return false;
    d->device.blockSize = static_cast<unsigned>(n);
  } else if (name == "boot-time" || name == "reply-delay" || name == "erase-time" || name == "app-start-time") {
    // The upper limit is an hour in milliseconds, which fits the int fields.
    if (!number(0, 3600000)) return false;
    // Binds to the one field the name selects. eraseTimeMs is the fall-through, so a name added to
    // the condition above needs its own arm here or it would silently set the erase time.
    int &ms = name == "boot-time"        ? d->device.bootTimeMs
              : name == "reply-delay"    ? d->device.replyDelayMs
              : name == "app-start-time" ? d->device.appStartMs
                                         : d->device.eraseTimeMs;
    ms = static_cast<int>(n);
  } else if (name == "service-time") {
    if (!number(0, 3600000)) return false;
    d->device.serviceTimeMs = static_cast<int>(n);
  } else if (name == "queue") {
    // 0 is a valid depth: as the help text says, it lets any number of requests wait.
    if (!number(0, 1000000)) return false;
    d->device.queueDepth = static_cast<unsigned>(n);
  } else if (name == "seek") {
    const std::string mode = value;
    if (mode != "off" && mode != "on" && mode != "refuse") {
      *error = "bad value for " + label + ": " + value + " (off, on or refuse)";
      return false;
    }
    // The check above has left just three possible words, so the last arm can only be "off".
    d->device.seek = mode == "on" ? Seek::On : mode == "refuse" ? Seek::Refuse : Seek::Off;
  } else if (name == "never-boots") {
    // Reached only from a --device list, because ParseOptions handles --never-boots as a flag
    // without a value before it calls this function. Taking 0 as well lets one device undo the
    // flag given for all.
    if (!number(0, 1)) return false;
    d->device.neverBoots = n == 1;
  } else if (name == "sys-descr") {
    if (std::strlen(value) > kMaxSysDescrLength) {
      *error = "bad value for " + label + ": longer than " + std::to_string(kMaxSysDescrLength) +
               " bytes";
      return false;
    }
    d->device.sysDescr = value;
  } else if (name == "sys-descr-at") {
    // The limit is the last 16-bit address, not the end of this device's flash, whose size another
    // setting may still change after this one.
    if (!number(0, kMaxFlashSize - 1)) return false;
    d->device.sysDescrAt = static_cast<unsigned>(n);
  } else if (name == "seed") {
    if (!number(0, 0xFFFFFFFFul)) return false;
    d->seed = static_cast<std::uint32_t>(n);
  } else if (name == "fault") {
    // Faults add up instead of replacing each other: a device starts with a copy of the default
    // faults and its own list appends to them. ParseFault supplies the error text itself, so label
    // is not used here.
    Fault f;
    if (!ParseFault(value, &f, error)) return false;
    d->faults.push_back(f);
  } else {
    *known = false;
  }
  return true;
}

// One spelling for each address, so that ApplyDeviceEntry can compare addresses as text. Anything
// that does not parse, such as the address of a lone device given no --addr, comes back unchanged.
std::string Normalized(const std::string &addr) {
  std::uint32_t a = 0;
  return ParseDottedQuad(addr.c_str(), &a) ? DottedQuadText(a) : addr;
}

// {addr} in a file name: the device's address ("any" for a lone device on
// every address).
std::string WithAddress(std::string name, const std::string &deviceAddr) {
  const std::string addr = deviceAddr.empty() ? "any" : deviceAddr;
  for (std::size_t at = name.find(kAddrMark); at != std::string::npos;
       at = name.find(kAddrMark, at + addr.size()))
    name.replace(at, sizeof kAddrMark - 1, addr);
  return name;
}

// --device ADDR[,key=value...]: changes the device at ADDR or adds one.
bool ApplyDeviceEntry(const std::string &entry, const DeviceSetup &defaults,
                      std::vector<DeviceSetup> *devices, std::string *error) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = entry.find(',', start);
    parts.push_back(entry.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::uint32_t addr = 0;
  if (!ParseDottedQuad(parts[0].c_str(), &addr)) {
    *error = "bad address in --device " + entry;
    return false;
  }
  // Rebuilt from the parsed value, so the stored address and the comparison below use the same
  // form.
  const std::string text = DottedQuadText(addr);
  DeviceSetup *d = nullptr;
  for (DeviceSetup &existing : *devices) {
    if (Normalized(existing.addr) == text) d = &existing;
  }
  if (d == nullptr) {
    // d may be taken only after push_back, which can move the whole vector; nothing is added after
    // that, so the pointer stays valid for the settings below.
    devices->push_back(defaults);
    d = &devices->back();
    d->addr = text;
    // The seed follows the position in the list: with --seed 5 the third device gets 7. It is set
    // before the settings are applied so that a seed= in the list replaces it.
    d->seed = defaults.seed + static_cast<std::uint32_t>(devices->size() - 1);
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // Only the first '=' separates, so "sys-descr=a=b" sets the text "a=b". Without any '=' the
    // find gives npos, key becomes the whole part, and SetDeviceValue is not called.
    const std::size_t eq = parts[i].find('=');
    const std::string key = parts[i].substr(0, eq);
    bool known = false;
    if (eq != std::string::npos &&
        !SetDeviceValue(key, parts[i].c_str() + eq + 1, key + " in --device " + entry, d, &known,
                        error))
      return false;
    // Covers both a part without '=' and a key SetDeviceValue does not know, for which it returns
    // true and clears known. Options that belong to the whole process, such as app-port, end up
    // here too.
    if (!known) {
      *error = "bad setting '" + parts[i] + "' in --device " + entry;
      return false;
    }
  }
  return true;
}

// The devices to serve: --devices N (or one) at --addr onwards, then the
// --device lists in order.
bool ResolveDevices(const SimOptions &o, const DeviceSetup &defaults,
                    const std::vector<std::string> &entries, std::vector<DeviceSetup> *devices,
                    std::string *error) {
  // An explicit --devices wins. Otherwise there is one numbered device if --addr was given or if
  // no --device list exists, and none if the lists alone name the devices. A bare pelk-sim thus
  // serves one device on every address, while a single --device entry does not get an extra one
  // beside it.
  const unsigned count = o.deviceCount > 0                          ? o.deviceCount
                         : !o.bindAddr.empty() || entries.empty() ? 1u
                                                                    : 0u;
  std::uint32_t first = 0;
  // Only a range needs a parsed start address. With one device or none, first stays 0 and is not
  // used.
  if (count > 1 && !ParseDottedQuad(o.bindAddr.c_str(), &first)) {
    *error = "--devices needs --addr, the first device's address";
    return false;
  }
  if (count > 1 && 0xFFFFFFFFul - ntohl(first) < count - 1) {
    *error = "--devices runs past 255.255.255.255";
    return false;
  }
  for (unsigned i = 0; i < count; ++i) {
    DeviceSetup d = defaults;
    d.addr = i == 0 ? o.bindAddr : DottedQuadText(htonl(ntohl(first) + i));
    d.seed = defaults.seed + i;
    devices->push_back(d);
  }
  for (const std::string &entry : entries) {
    if (!ApplyDeviceEntry(entry, defaults, devices, error)) return false;
  }
  // Expansion waits until the lists have been applied, so that names from the defaults and from a
  // list both get the device's own address.
  for (DeviceSetup &d : *devices) {
    d.flashFile = WithAddress(d.flashFile, d.addr);
    // Needs flashFile expanded already, as a device without a save file saves to its flash file.
    // Falling back this late also makes a flash= given in a list move the save file along with it.
    d.saveFile = d.saveFile.empty() ? d.flashFile : WithAddress(d.saveFile, d.addr);
    d.logFile = WithAddress(d.logFile, d.addr);
    d.delaysFile = WithAddress(d.delaysFile, d.addr);
  }
  // Counts the final list, so two --device entries are refused just like --devices 2.
  if (o.pingFollowsState && devices->size() > 1) {
    *error = "--ping-follows-state needs a single device (the setting is the namespace's)";
    return false;
  }
  // Checks each pair once, by comparing a device with those before it. Only save names count:
  // devices may load one shared file as long as they save to different ones, and devices that save
  // nowhere never clash.
  for (std::size_t i = 0; i < devices->size(); ++i) {
    const DeviceSetup &d = (*devices)[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (!d.saveFile.empty() && d.saveFile == (*devices)[j].saveFile) {
        *error = "devices " + (*devices)[j].addr + " and " + d.addr + " would save to " +
                 d.saveFile + " (put {addr} in --flash or --save)";
        return false;
      }
    }
    // Checked here rather than while parsing, because --foreign-addr may come after the fault that
    // needs it and faults can also come from a --device list.
    for (const Fault &f : d.faults) {
      if (f.kind == FaultKind::Foreign && o.foreignAddr.empty()) {
        *error = "a foreign fault needs --foreign-addr";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Ports, the device limit and the sysDescr length are inserted from their constants and follow
// them. The other defaults and ranges, such as 256 for the block size or 0xE000 for the flash, are
// plain text and must be edited by hand when the code changes. The * marks must match the names
// SetDeviceValue accepts, since the text promises those as --device keys.
std::string HelpText() {
  return "Usage: pelk-sim [options]\n"
         "A simulated PELK: the application takes the reboot request 'X' on UDP " +
         std::to_string(kRebootPort) +
         ",\n"
         "then the boot-loader answers Q P b e A B g E on UDP " +
         std::to_string(kBootloaderPort) +
         " to whoever asks;\n"
         "'E' starts the application again.\n"
         "One process can be many devices, each on an address of its own.\n"
         "\n"
         "  --addr ADDR           IPv4 address to listen on (default: any); with\n"
         "                        --devices, the first device's address\n"
         "  --devices N           N devices (1.." +
         std::to_string(kMaxDevices) +
         ") on consecutive addresses from --addr\n"
         "  --device ADDR[,KEY=VALUE...]\n"
         "                        the device at ADDR (added if there is none) with\n"
         "                        settings of its own; KEY is any option marked * below\n"
         "                        without its dashes (fault= adds one fault); may be\n"
         "                        repeated. Without --addr and --devices only these\n"
         "                        devices are served\n"
         "  --app-port PORT       reboot port (default " +
         std::to_string(kRebootPort) +
         ")\n"
         "  --boot-port PORT      boot-loader port (default " +
         std::to_string(kBootloaderPort) +
         ")\n"
         "  --snmp-port PORT      the application's SNMP port (default " +
         std::to_string(kSnmpPort) +
         ")\n"
         "  --ping-follows-state  this network namespace's kernel answers ping only while\n"
         "                        the application runs: pelk-sim writes 0 (application)\n"
         "                        or 1 (booting, boot-loader, hung) to\n"
         "                        /proc/sys/net/ipv4/icmp_echo_ignore_all, which needs\n"
         "                        root; a failed write is reported once. One device only\n"
         "* --flash FILE          Intel HEX flash content: loaded at start if the file\n"
         "                        exists (else the flash starts erased), saved on 'E'\n"
         "                        and at exit (SIGTERM, SIGINT, SIGHUP). {addr} in FILE\n"
         "                        stands for the device's address (\"any\" for a lone\n"
         "                        device without --addr); devices may load the same\n"
         "                        file but never save to the same one\n"
         "* --save FILE           save to FILE instead of the --flash file ({addr} too)\n"
         "* --flash-size N        flash bytes, 1..0x10000 (default 0xE000)\n"
         "* --block-size N        block size reported to 'b', 0..65535 (default 256)\n"
         "* --boot-time MS        time from 'X' until the boot-loader answers (default 100)\n"
         "* --app-start-time MS   time from 'E' until the application runs: answers 'X',\n"
         "                        SNMP and (with --ping-follows-state) ping (default 0)\n"
         "* --reply-delay MS      delay before every reply (default 0)\n"
         "* --erase-time MS       time an erase takes: 'e' is answered then, and requests\n"
         "                        that arrive meanwhile wait for it (default 0)\n"
         "* --service-time MS     time the boot-loader takes for each request: it is\n"
         "                        busy meanwhile and answers then (default 0)\n"
         "* --queue N             requests that may wait while the boot-loader is busy\n"
         "                        (an erase, a page commit, a service time); one that\n"
         "                        finds N waiting is dropped, logged \"-- dropped:\n"
         "                        receive queue full\" (default 0: any number)\n"
         "* --seek MODE           what 'A' does with its address bytes: off (default)\n"
         "                        sets the pointer to 0 whatever they say, on sets it\n"
         "                        to their address, refuse answers only 'A' 0 0 and\n"
         "                        logs \"-- refused: address not 0\" for any other\n"
         "* --never-boots         after 'E' the application never starts: the device\n"
         "                        hangs, and its reboot and boot-loader ports and SNMP\n"
         "                        stay silent (ping too, with --ping-follows-state);\n"
         "                        the flash is saved as always (as a --device key:\n"
         "                        never-boots=1)\n"
         "* --sys-descr TEXT      while the application runs, answer an SNMPv1\n"
         "                        GetRequest for sysDescr.0 (1.3.6.1.2.1.1.1.0) on the\n"
         "                        SNMP port with TEXT (at most " +
         std::to_string(kMaxSysDescrLength) +
         " bytes; in a --device\n"
         "                        list, no commas), request-id and community echoed;\n"
         "                        other objects get noSuchName. Without it: no agent\n"
         "* --sys-descr-at ADDR   the agent answers sysDescr.0 with the text the flash\n"
         "                        holds at ADDR (up to a NUL or an erased byte): the\n"
         "                        version the flashed firmware carries\n"
         "* --log FILE            log every request, one line each ('-': stdout):\n"
         "                        command len=L [n=N at=ADDR] [-- note], or\n"
         "                        SNMP len=L -- note; a log that\n"
         "                        several devices share starts each line with the\n"
         "                        device's address ({addr} gives each its own)\n"
         "* --delays FILE         at exit, write the delay the faults added to the\n"
         "                        flasher's run ({addr} too): \"commits=C commit_ms=M\n"
         "                        held_replies=H reply_ms=R total_ms=T\"; R counts each\n"
         "                        held-back reply until it went out or, if sooner,\n"
         "                        until the next request arrived\n"
         "  --ready-file FILE     created once every socket is bound (\"ready\" is also\n"
         "                        printed on stdout)\n"
         "  --foreign-addr ADDR   second address of this host for 'foreign' faults\n"
         "* --seed N              seed of the random faults (default 0); device i of the\n"
         "                        list (from 0) gets N + i unless it has a seed= of its own\n"
         "* --fault FAULT         seed a fault; may be repeated. FAULT is\n"
         "                        KIND:CMD[@K][:ARG], CMD a command letter or *, @K the\n"
         "                        K-th answered request of CMD (from 1; default: all):\n"
         "      drop:CMD[@K]            no reply (the device acted on the request)\n"
         "      reply:CMD[@K]:HEX       reply these bytes instead (e.g. reply:b:59)\n"
         "      short:CMD[@K]:LEN       reply only the first LEN bytes\n"
         "      corrupt:g[@K]:ADDR:XOR  byte ADDR reads back XORed with XOR\n"
         "      empty:CMD[@K]           an empty datagram before the reply\n"
         "      late:CMD[@K]:MS         the reply MS ms later\n"
         "      late:CMD:K:MS           the K-th, 2K-th, ... reply MS ms later (every)\n"
         "      dup:CMD[@K]             the reply twice\n"
         "      foreign:CMD[@K][:HEX]   a datagram from --foreign-addr before the reply\n"
         "                              (HEX, or a copy of the reply)\n"
         "      big:CMD[@K]             the reply padded with 0xAA to 1500 bytes\n"
         "      lose:CMD:PERCENT        lose each reply with this chance, after the\n"
         "                              device acted (also lose-reply:CMD:PERCENT)\n"
         "      drop-request:CMD[@K]    the request never reaches the device: no\n"
         "                              change, no reply; logged \"-- fault: request lost\"\n"
         "      lose-request:CMD:PERCENT  lose each request so with this chance\n"
         "      dup-request:CMD[@K][:PERCENT[:LO:HI]]  the request reaches the device\n"
         "                              twice (each hit one, or each with this chance),\n"
         "                              the copy LO..HI ms later (default 0:0); the\n"
         "                              device acts on and answers both; the copy is\n"
         "                              logged \"-- fault: dup-request (the copy)\"\n"
         "      noerase:e[@K]           answer 'e' but do not erase\n"
         "      nowrite:B[@K][:PERCENT] answer 'B' but do not store its data (each hit\n"
         "                              block, or each with this chance)\n"
         "      commit:B[@K]:N:MS       a write at a multiple of N bytes (0 too) commits a\n"
         "                              page: the device is busy MS ms; its reply and\n"
         "                              the requests that arrive meanwhile wait for it\n"
         "      jitter:CMD[@K]:LO:HI    each reply held back LO..HI ms (uniform)\n"
         "      tail:CMD[@K]:PERCENT:MS each reply held back MS ms with this chance\n"
         "      every:CMD:K:MS          the K-th, 2K-th, ... reply held back MS ms\n"
         "      dups:CMD:PERCENT[:LO:HI]  each reply sent twice with this chance, the\n"
         "                              copy LO..HI ms after it (default 0:0)\n"
         "      link:MS                 a long link: every boot-loader reply MS ms\n"
         "                              later, in order\n"
         "    late, jitter, tail, every and link hold back only the reply: the device\n"
         "    goes on, so replies may overtake each other. Each random fault draws\n"
         "    from a stream of its own.\n"
         "    The request faults count arriving requests for @K, and their CMD may\n"
         "    also be X, the reboot request.\n"
         "  --help                this text\n"
         "\n"
         "The flash is NOR flash: erased bytes are 0xFF and a write clears bits only\n"
         "(new = old AND data). Writes past the end of the flash are dropped; reads past\n"
         "it give 0xFF. Flash commands (b e A B g) are answered only after 'P';\n"
         "malformed requests are logged and not answered.\n"
         "\n"
         "Example: 64 devices from 198.18.5.10, each with its own flash file, the\n"
         "third one's writes never sticking:\n"
         "  pelk-sim --addr 198.18.5.10 --devices 64 --flash 'dev-{addr}.hex' \\\n"
         "           --device 198.18.5.12,fault=nowrite:B\n";
}

// The device settings and seed already in *o serve as the starting defaults; default file names
// and faults start empty and replace what *o held. On failure *o may be partly filled, so a caller
// should use it only after true.
bool ParseOptions(int argc, const char *const *argv, SimOptions *o, std::string *error) {
  DeviceSetup defaults;
  defaults.device = o->device;
  defaults.seed = o->seed;
  std::vector<std::string> entries;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // Only sets a flag, and parsing goes on: a bad option elsewhere on the line still makes the
    // call fail, and main then prints the error instead of the help.
    if (name == "--help" || name == "-h") {
      o->help = true;
      continue;
    }
    if (name == "--ping-follows-state") {
      o->pingFollowsState = true;
      continue;
    }
    if (name == "--never-boots") {
      defaults.device.neverBoots = true;
      continue;
    }
    // Every option from here on takes a value, so the flags have to be handled above; a flag in
    // last place would otherwise be refused for lacking one.
    if (i + 1 >= argc) {
      *error = name.rfind("--", 0) == 0 ? "option " + name + " needs a value"
                                        : "unknown argument " + name;
      return false;
    }
    // The next argument is taken as the value whatever it looks like, even if it starts with
    // dashes.
    const char *value = argv[++i];
    unsigned long n = 0;
    const auto number = [&](unsigned long min, unsigned long max) {
      return NumberFor(name, value, min, max, &n, error);
    };
    bool known = false;
    // Per-device settings are tried first, under the name without its dashes but with the full
    // option as the error label. The prefix test keeps a bare "flash" from passing as --flash; it
    // ends up as an unknown option instead.
    if (name.rfind("--", 0) == 0 &&
        !SetDeviceValue(name.substr(2), value, name, &defaults, &known, error))
      return false;
    if (known) continue;
    if (name == "--addr") {
      o->bindAddr = value;
    } else if (name == "--foreign-addr") {
      o->foreignAddr = value;
    } else if (name == "--ready-file") {
      o->readyFile = value;
    } else if (name == "--app-port" || name == "--boot-port" || name == "--snmp-port") {
      // The range fits 16 bits, so the cast below loses nothing. The conditional there yields the
      // field itself, which is then assigned to.
      if (!number(0, 0xFFFF)) return false;
      (name == "--app-port"    ? o->appPort
       : name == "--boot-port" ? o->bootPort
                               : o->snmpPort) = static_cast<std::uint16_t>(n);
    } else if (name == "--devices") {
      // 0 is refused, which leaves a deviceCount of 0 free to mean "not given" in ResolveDevices.
      if (!number(1, kMaxDevices)) return false;
      o->deviceCount = static_cast<unsigned>(n);
    } else if (name == "--device") {
      // Kept as text for now: a device added by a list starts from the defaults, and those are
      // complete only after the last argument.
      entries.push_back(value);
    } else {
      *error = "unknown option " + name;
      return false;
    }
  }
  // These copies in *o hold the defaults with {addr} still unexpanded; the expanded names are in
  // the entries of o->devices.
  o->flashFile = defaults.flashFile;
  o->saveFile = defaults.saveFile.empty() ? defaults.flashFile : defaults.saveFile;
  o->logFile = defaults.logFile;
  o->delaysFile = defaults.delaysFile;
  o->seed = defaults.seed;
  o->device = defaults.device;
  o->faults = defaults.faults;
  // ResolveDevices appends and derives the seeds of added devices from the list's length, so it
  // must start from an empty list.
  o->devices.clear();
  return ResolveDevices(*o, defaults, entries, &o->devices, error);
}

}  // namespace pelk::sim
