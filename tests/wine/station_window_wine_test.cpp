// pelk-station.exe under Wine, as an operator starts it: one fixture, one
// unit (pelk-sim in the device namespace of a pair), the window on an Xvfb
// in the host namespace, started with --start. The unit passes: its record
// is in the log and its tile is green on the screen. On Windows a socket is
// tied to its interface for sending only, so the one fixture is a slot of
// its own address on the pair's link. Skipped while pelk-station.exe is not
// built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "hex_fixture.h"
#include "production_log.h"
#include "screen_capture.h"
#include "testbed.h"
#include "tile_look.h"
#include "xvfb_display.h"

namespace pelk::winegui {
namespace {

// Wine sees the Linux file system as drive Z:.
std::string WindowsPath(const std::string &path) {
  std::string windows = "Z:" + path;
  for (char &c : windows) c = c == '/' ? '\\' : c;
  return windows;
}

// The unit records of a log folder, "result/step".
std::vector<std::string> UnitResults(const std::string &folder) {
  std::vector<std::string> units;
  std::error_code missing;
  for (const auto &entry : std::filesystem::directory_iterator(folder, missing)) {
    if (entry.path().extension() != ".jsonl") continue;
    station::LogContents contents;
    std::string error;
    if (!station::ReadLog(entry.path().string(), &contents, &error)) continue;
    for (const auto &record : contents.records) {
      if (record["kind"] == "unit") {
        units.push_back(record["result"].get<std::string>() + "/" + record["step"].get<std::string>());
      }
    }
  }
  return units;
}

bool Within(int timeoutMs, const std::function<bool()> &pass) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pass()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

// In each language: the picture of each goes beside the Windows build.
class StationWindowUnderWine : public testing::TestWithParam<bool> {};

TEST_P(StationWindowUnderWine, OneFixtureOneUnitPassesAndItsTileIsGreen) {
  const bool russian = GetParam();
  std::string why;
  const std::string exe = testbed::WindowsProgram("pelk-station.exe");
  if (!testbed::NamespacesAvailable(&why) || !testbed::WineAvailable(exe, &why)) GTEST_SKIP() << why;
  for (const char *tool : {"/usr/bin/xdotool", "/usr/bin/Xvfb"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (sudo ./setup.sh --windows)";
  }
  testbed::NetnsPair pair;
  ASSERT_TRUE(pair.Ok()) << pair.Error();
  guitest::XvfbDisplay xvfb;
  {
    testbed::NetnsScope host(pair.HostNs());
    ASSERT_TRUE(host.Ok());
    ASSERT_EQ(xvfb.Start(), "");
  }
  setenv("DISPLAY", xvfb.Name().c_str(), 1);

  testbed::TempDir work("pelk-wine-station");
  const std::vector<unsigned char> content = guitest::PatternBytes(4096, 3);
  ASSERT_TRUE(testbed::WriteFile(work.File("pelk-app-1.0.hex"), guitest::HexText(content)));
  ASSERT_TRUE(testbed::WriteFile(work.File("station.toml"),
                                 "station = \"wine\"\n"
                                 "[image]\npath = \"pelk-app-1.0.hex\"\n"
                                 "[log]\nfolder = \"log\"\n"
                                 "[boot_check]\ntime_limit_ms = 10000\n"
                                 "[[slot]]\nname = \"A\"\ninterface = \"veth-h\"\naddress = \"" +
                                     pair.DeviceAddr() + "\"\n"));
  testbed::SimDevice sim(pair);
  ASSERT_TRUE(sim.Start()) << sim.Error();

  testbed::Process program(
      testbed::WineCommand(exe, russian ? std::vector<std::string>{"--start", WindowsPath(work.File("station.toml"))}
                                        : std::vector<std::string>{"-eng", "--start",
                                                                   WindowsPath(work.File("station.toml"))}),
      testbed::ProcessOptions{pair.HostNs(), work.Path(), {"DISPLAY=" + xvfb.Name(), "LC_ALL=C.UTF-8"}});
  ASSERT_TRUE(program.Start()) << program.Error();

  EXPECT_TRUE(Within(180000, [&] { return !UnitResults(work.File("log")).empty() || !program.Running(); }))
      << program.Stdout() << program.Stderr();
  EXPECT_EQ(UnitResults(work.File("log")), (std::vector<std::string>{"pass/boot"})) << program.Stderr();

  // The window's tile: most of the window's tile area green. Without a
  // window manager Wine maps the client area alone.
  unsigned long window = 0;
  Within(30000, [&] {
    testbed::Process search({"xdotool", "search", "--onlyvisible", "--class", "pelk-station.exe"},
                            {pair.HostNs(), "", {"DISPLAY=" + xvfb.Name()}});
    std::istringstream ids(search.Run(5000).out);
    ids >> window;
    return window != 0;
  });
  ASSERT_NE(window, 0u) << "no pelk-station.exe window";
  testbed::Process geometry({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)},
                            {pair.HostNs(), "", {"DISPLAY=" + xvfb.Name()}});
  std::istringstream shell(geometry.Run(5000).out);
  int x = 0, y = 0, width = 0, height = 0;
  for (std::string line; std::getline(shell, line);) {
    std::sscanf(line.c_str(), "X=%d", &x);
    std::sscanf(line.c_str(), "Y=%d", &y);
    std::sscanf(line.c_str(), "WIDTH=%d", &width);
    std::sscanf(line.c_str(), "HEIGHT=%d", &height);
  }
  const stationgui::Rgb green = stationgui::LookOf(station::SlotState::Pass).background;
  double share = 0;
  wxImage picture;
  Within(10000, [&] {
    // From the host namespace, as xdotool: the display's abstract socket is
    // that namespace's, and the same number elsewhere is another test's Xvfb.
    testbed::NetnsScope host(pair.HostNs());
    picture = CaptureScreenRect(wxRect(x, y, width, height));
    if (!picture.IsOk()) return false;
    long near = 0;
    for (int py = 0; py < picture.GetHeight(); ++py) {
      for (int px = 0; px < picture.GetWidth(); ++px) {
        near += std::abs(picture.GetRed(px, py) - green.red) + std::abs(picture.GetGreen(px, py) - green.green) +
                    std::abs(picture.GetBlue(px, py) - green.blue) <=
                24;
      }
    }
    share = static_cast<double>(near) / (static_cast<double>(picture.GetWidth()) * picture.GetHeight());
    return share > 0.15;
  });
  EXPECT_GT(share, 0.15) << "the pass tile is not green on the screen";
  if (picture.IsOk()) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler());
    const std::string shots = PELK_WINDOWS_SHOTS_DIR;
    std::filesystem::create_directories(shots);
    const std::string name = russian ? "/station-wine-russian.png" : "/station-wine-english.png";
    picture.SaveFile(wxString::FromUTF8((shots + name).c_str()), wxBITMAP_TYPE_PNG);
  }
  program.Terminate();
}

INSTANTIATE_TEST_SUITE_P(Languages, StationWindowUnderWine, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Russian" : "English"; });

}  // namespace
}  // namespace pelk::winegui
