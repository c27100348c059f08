#include "sim_options.h"

#include <cerrno>
#include <cstdlib>

namespace pelk::sim {

namespace {

bool Number(const char *text, unsigned long max, unsigned long *value) {
  if (*text == '\0' || *text == '-' || *text == '+') return false;
  errno = 0;
  char *end = nullptr;
  *value = std::strtoul(text, &end, 0);
  return errno == 0 && *end == '\0' && *value <= max;
}

}  // namespace

const char *HelpText() {
  return "Usage: pelk-sim [options]\n"
         "A simulated PELK: the application takes the reboot request 'X' on UDP 1200,\n"
         "then the boot-loader answers Q P b e A B g E on UDP 3000 to whoever asks.\n"
         "\n"
         "  --addr ADDR           IPv4 address to listen on (default: any)\n"
         "  --app-port PORT       reboot port (default 1200)\n"
         "  --boot-port PORT      boot-loader port (default 3000)\n"
         "  --flash FILE          Intel HEX flash content: loaded at start if the file\n"
         "                        exists (else the flash starts erased), saved on 'E'\n"
         "                        and at exit (SIGTERM, SIGINT, SIGHUP)\n"
         "  --save FILE           save to FILE instead of the --flash file\n"
         "  --flash-size N        flash bytes, 1..0x10000 (default 0xE000)\n"
         "  --block-size N        block size reported to 'b', 0..65535 (default 256)\n"
         "  --boot-time MS        time from 'X' until the boot-loader answers (default 100)\n"
         "  --reply-delay MS      delay before every reply (default 0)\n"
         "  --log FILE            log every request, one line each ('-': stdout):\n"
         "                        command len=L [n=N at=ADDR] [-- note]\n"
         "  --ready-file FILE     created once the sockets are bound (\"ready\" is also\n"
         "                        printed on stdout)\n"
         "  --foreign-addr ADDR   second address of this host for 'foreign' faults\n"
         "  --seed N              seed of the random 'lose' fault (default 0)\n"
         "  --fault FAULT         seed a fault; may be repeated. FAULT is\n"
         "                        KIND:CMD[@K][:ARG], CMD a command letter or *, @K the\n"
         "                        K-th answered request of CMD (from 1; default: all):\n"
         "      drop:CMD[@K]            no reply\n"
         "      reply:CMD[@K]:HEX       reply these bytes instead (e.g. reply:b:59)\n"
         "      short:CMD[@K]:LEN       reply only the first LEN bytes\n"
         "      corrupt:g[@K]:ADDR:XOR  byte ADDR reads back XORed with XOR\n"
         "      empty:CMD[@K]           an empty datagram before the reply\n"
         "      late:CMD[@K]:MS         the reply MS ms later\n"
         "      dup:CMD[@K]             the reply twice\n"
         "      foreign:CMD[@K][:HEX]   a datagram from --foreign-addr before the reply\n"
         "                              (HEX, or a copy of the reply)\n"
         "      big:CMD[@K]             the reply padded with 0xAA to 1500 bytes\n"
         "      lose:CMD:PERCENT        lose each reply with this chance\n"
         "      noerase:e[@K]           answer 'e' but do not erase\n"
         "  --help                this text\n"
         "\n"
         "The flash is NOR flash: erased bytes are 0xFF and a write clears bits only\n"
         "(new = old AND data). Writes past the end of the flash are dropped; reads past\n"
         "it give 0xFF. Flash commands (b e A B g) are answered only after 'P';\n"
         "malformed requests are logged and not answered.\n";
}

bool ParseOptions(int argc, const char *const *argv, SimOptions *o, std::string *error) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      o->help = true;
      continue;
    }
    if (i + 1 >= argc) {
      *error = name.rfind("--", 0) == 0 ? "option " + name + " needs a value"
                                        : "unknown argument " + name;
      return false;
    }
    const char *value = argv[++i];
    unsigned long n = 0;
    const auto number = [&](unsigned long max) {
      if (Number(value, max, &n)) return true;
      *error = "bad value for " + name + ": " + value;
      return false;
    };
    if (name == "--addr") {
      o->bindAddr = value;
    } else if (name == "--foreign-addr") {
      o->foreignAddr = value;
    } else if (name == "--flash") {
      o->flashFile = value;
    } else if (name == "--save") {
      o->saveFile = value;
    } else if (name == "--log") {
      o->logFile = value;
    } else if (name == "--ready-file") {
      o->readyFile = value;
    } else if (name == "--app-port" || name == "--boot-port") {
      if (!number(0xFFFF)) return false;
      (name == "--app-port" ? o->appPort : o->bootPort) = static_cast<std::uint16_t>(n);
    } else if (name == "--flash-size") {
      if (!number(kMaxFlashSize) || n == 0) {
        *error = std::string("bad value for --flash-size: ") + value;
        return false;
      }
      o->device.flashSize = static_cast<unsigned>(n);
    } else if (name == "--block-size") {
      if (!number(0xFFFF)) return false;
      o->device.blockSize = static_cast<unsigned>(n);
    } else if (name == "--boot-time" || name == "--reply-delay") {
      if (!number(3600000)) return false;
      (name == "--boot-time" ? o->device.bootTimeMs : o->device.replyDelayMs) = static_cast<int>(n);
    } else if (name == "--seed") {
      if (!number(0xFFFFFFFFul)) return false;
      o->seed = static_cast<std::uint32_t>(n);
    } else if (name == "--fault") {
      Fault f;
      if (!ParseFault(value, &f, error)) return false;
      o->faults.push_back(f);
    } else {
      *error = "unknown option " + name;
      return false;
    }
  }
  if (o->saveFile.empty()) o->saveFile = o->flashFile;
  for (const Fault &f : o->faults) {
    if (f.kind == FaultKind::Foreign && o->foreignAddr.empty()) {
      *error = "a foreign fault needs --foreign-addr";
      return false;
    }
  }
  return true;
}

}  // namespace pelk::sim
