// pelk: writes, backs up and verifies the firmware of many PELK devices at
// once over one UDP socket, resending what a lossy network drops.
#include <string>
#include <vector>

#include "console_platform.h"
#include "pelk_main.h"

int main(int argc, char **argv) {
  PrepareConsole();
  return pelk::app::RunPelk(Utf8Arguments(argc, argv));
}
