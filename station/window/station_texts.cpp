/*
 * Holds the station window's wording as one constant table indexed by the numeric value of
 * StationText, so finding a text is a range check and an array access. Two compile-time checks tie
 * the table to the enumeration: one compares their lengths, the other each row's id with its
 * position. Fill takes its format from Text and puts the values in itself instead of calling
 * printf. StepText turns an engine's step name into an id, which the caller then gives to Text.
 * The tables are constant, so no call affects a later one.
 */
#include "station_texts.h"

#include <cstring>

namespace pelk::stationgui {
namespace {

// One row of the catalogue. Text does not look at the id; it is there so that InOrder can prove at
// compile time that the row stands at its own index. The pointers refer to string literals, so
// what Text returns lives as long as the program and is not to be freed.
struct Entry {
  StationText id;
  // The u8 prefix fixes the bytes as UTF-8 whatever character set the compiler uses for plain
  // literals. Such a literal converts to const char * up to C++17; from C++20 its type is char8_t
  // and the table would no longer compile as it stands.
  const char *english;
  // Must hold as many placeholders as the English text and in the same order of meaning, because
  // Fill hands out values by position: in "%d из %d" the first value lands before "из", just as it
  // lands before "of" in English.
  const char *russian;
};

using T = StationText;

// In the order of the enumeration; the check below keeps it so.
constexpr Entry kTexts[] = {
    {T::InsertUnit, u8"Insert unit", u8"Вставьте устройство"},
    {T::Working, u8"Working: do not remove", u8"Идёт работа: не вынимать"},
    {T::Pass, u8"PASS: remove", u8"ГОДЕН: выньте"},
    {T::Fail, u8"FAIL: to reject bin", u8"БРАК: в ящик брака"},
    {T::AlreadyProgrammed, u8"Already programmed", u8"Уже прошито"},
    {T::SlotHalted, u8"Slot halted", u8"Место остановлено"},
    {T::Absent, u8"No unit came", u8"Устройство не пришло"},
    {T::NotRunning, u8"Station not running", u8"Станция не запущена"},
    {T::Attempt, u8"attempt %d", u8"попытка %d"},
    {T::TimeLeft, u8"%s left", u8"осталось %s"},
    {T::Acknowledge, u8"Acknowledge (%d)", u8"Подтвердить (%d)"},
    {T::Acknowledging, u8"Acknowledging…", u8"Подтверждается…"},
    {T::AcknowledgeNoKey, u8"Acknowledge", u8"Подтвердить"},
    {T::Details, u8"Details", u8"Подробно"},
    {T::Retransmissions, u8"retransmissions: %u", u8"повторы: %u"},
    {T::Timeouts, u8"timeouts: %u", u8"тайм-ауты: %u"},
    {T::Step, u8"step: %s", u8"шаг: %s"},
    {T::Error, u8"error: %s", u8"ошибка: %s"},
    {T::Serial, u8"serial: %s", u8"серийный номер: %s"},
    {T::NextSerial, u8"next: %s", u8"следующий: %s"},
    {T::NoMac, u8"MAC unknown", u8"MAC неизвестен"},
    {T::StepReboot, u8"reboot", u8"перезагрузка"},
    {T::StepProgramming, u8"programming mode", u8"режим программирования"},
    {T::StepBlockSize, u8"block size", u8"размер блока"},
    {T::StepReadBack, u8"read back", u8"чтение"},
    {T::StepBackup, u8"backup", u8"резервная копия"},
    {T::StepErase, u8"erase", u8"стирание"},
    {T::StepWrite, u8"write", u8"запись"},
    {T::StepVerify, u8"verify", u8"проверка"},
    {T::StepRestart, u8"restart", u8"перезапуск"},
    {T::StepDone, u8"done", u8"готово"},
    {T::StepBootCheck, u8"boot check", u8"проверка запуска"},
    {T::StepPower, u8"power", u8"питание"},
    {T::StepSerial, u8"scan the serial number", u8"отсканируйте серийный номер"},
    {T::Station, u8"Station %s", u8"Станция %s"},
    {T::ImageVersion, u8"version %s", u8"версия %s"},
    {T::ImageHash, u8"SHA-256 %s", u8"SHA-256 %s"},
    {T::ImageNotPinned, u8"not pinned", u8"не закреплена"},
    {T::ImagePinOverridden, u8"PIN OVERRIDDEN", u8"ЗАКРЕПЛЕНИЕ ОТМЕНЕНО"},
    {T::CountPass, u8"Pass", u8"Годен"},
    {T::CountFail, u8"Fail", u8"Брак"},
    {T::CountSkipped, u8"Skipped", u8"Пропущено"},
    {T::CountAborted, u8"Aborted", u8"Прервано"},
    {T::FirstPassYield, u8"First-pass yield", u8"Годных с первого раза"},
    {T::UnitsPerHour, u8"Units per hour", u8"Устройств в час"},
    {T::Expected, u8"Done of expected", u8"Сделано из плана"},
    {T::OfExpected, u8"%d of %d", u8"%d из %d"},
    {T::NoFigure, u8"—", u8"—"},
    {T::Start, u8"Start", u8"Пуск"},
    {T::Stop, u8"Stop", u8"Стоп"},
    {T::StopNow, u8"Stop now", u8"Стоп сейчас"},
    {T::ShowLog, u8"Log", u8"Журнал"},
    {T::FailureSound, u8"Sound on failure", u8"Звук при браке"},
    {T::SerialField, u8"Serial number:", u8"Серийный номер:"},
    {T::ResumeStation, u8"Acknowledge and resume", u8"Подтвердить и продолжить"},
    {T::StateLoading, u8"Loading the configuration…", u8"Загрузка конфигурации…"},
    {T::StateReady, u8"Ready: press Start", u8"Готово: нажмите «Пуск»"},
    {T::StateStarting, u8"Starting…", u8"Запуск…"},
    {T::StateRunning, u8"Running", u8"Работает"},
    {T::StateDraining, u8"Stopping: units in progress finish, none starts",
     u8"Остановка: начатые устройства завершаются, новые не начинаются"},
    {T::StateAborting, u8"Stopping now", u8"Немедленная остановка"},
    {T::StateFinished, u8"Stopped (status %d)", u8"Остановлено (код %d)"},
    {T::StationHalted, u8"STATION HALTED: %s", u8"СТАНЦИЯ ОСТАНОВЛЕНА: %s"},
    {T::StationHaltTakesItsOwnAck, u8"The station's halt is acknowledged with the banner's button, not with a fixture's key",
     u8"Остановка станции подтверждается кнопкой на баннере, а не клавишей места"},
    {T::CannotOpenConfig, u8"Cannot open the station's configuration: %s",
     u8"Не удаётся открыть конфигурацию станции: %s"},
    {T::CannotStart, u8"The station cannot start: %s", u8"Станция не может начать работу: %s"},
    {T::NoConfig, u8"No station configuration: start pelk-station with its file",
     u8"Нет конфигурации станции: запустите pelk-station с её файлом"},
    {T::AnotherStation, u8"Another station runs on this log folder: %s",
     u8"На этой папке журнала уже работает другая станция: %s"},
    {T::EventsDropped, u8"(%u earlier events not shown)", u8"(%u более ранних событий не показаны)"},
    {T::WindowTitle, u8"PELK station", u8"Станция PELK"},
    {T::CloseWhileRunning, u8"Units are being programmed. Let them finish, then close the window?",
     u8"Идёт прошивка устройств. Дать им завершиться и закрыть окно?"},
    {T::CloseAfterUnits, u8"Finish and close", u8"Завершить и закрыть"},
    {T::KeepWorking, u8"Keep working", u8"Продолжить работу"},
    {T::EngTitle, u8"PELK station configuration", u8"Конфигурация станции PELK"},
    {T::EngUntitled, u8"new configuration", u8"новая конфигурация"},
    {T::MenuFile, u8"&File", u8"&Файл"},
    {T::MenuNew, u8"&New\tCtrl+N", u8"&Новая\tCtrl+N"},
    {T::MenuOpen, u8"&Open…\tCtrl+O", u8"&Открыть…\tCtrl+O"},
    {T::MenuRecent, u8"&Recent files", u8"&Недавние файлы"},
    {T::MenuSave, u8"&Save\tCtrl+S", u8"&Сохранить\tCtrl+S"},
    {T::MenuSaveAs, u8"Save &as…", u8"Сохранить &как…"},
    {T::MenuQuit, u8"&Quit\tCtrl+Q", u8"&Выход\tCtrl+Q"},
    {T::StationId, u8"Station id:", u8"Имя станции:"},
    {T::ImageFile, u8"Firmware file:", u8"Файл прошивки:"},
    {T::Browse, u8"Browse…", u8"Выбрать…"},
    {T::ImagePin, u8"SHA-256 pin:", u8"Закреплённый SHA-256:"},
    {T::PinImage, u8"Pin this file", u8"Закрепить этот файл"},
    {T::LogFolder, u8"Log folder:", u8"Папка журнала:"},
    {T::LogPer, u8"One log file per:", u8"Один файл журнала на:"},
    {T::PerDay, u8"day", u8"день"},
    {T::PerLot, u8"lot", u8"партию"},
    {T::Lot, u8"Lot:", u8"Партия:"},
    {T::Backups, u8"Back up each unit's old firmware", u8"Сохранять старую прошивку каждого устройства"},
    {T::BackupFolder, u8"Backup folder:", u8"Папка копий:"},
    {T::BootTimeLimit, u8"Boot check time limit, ms:", u8"Срок проверки запуска, мс:"},
    {T::BootIcmp, u8"ICMP echo", u8"Эхо ICMP"},
    {T::BootSnmp, u8"SNMP sysDescr", u8"SNMP sysDescr"},
    {T::Community, u8"SNMP community:", u8"Сообщество SNMP:"},
    {T::SlotFailsInRow, u8"Fails in a row that halt a slot:", u8"Брак подряд, останавливающий место:"},
    {T::StationFailsInRow, u8"Fails in a row that halt the station:", u8"Брак подряд, останавливающий станцию:"},
    {T::PresenceAnswers, u8"Answers that make a unit present:", u8"Ответов для обнаружения устройства:"},
    {T::PresenceWindow, u8"within, ms:", u8"за время, мс:"},
    {T::ProbeInterval, u8"Probe interval, ms:", u8"Интервал опроса, мс:"},
    {T::LeaveSilence, u8"Silence that means the unit left, ms:", u8"Тишина, означающая уход устройства, мс:"},
    {T::Reflash, u8"Flash units that already hold the image", u8"Прошивать устройства, уже содержащие прошивку"},
    {T::ExpectUnits, u8"Units expected (0: no target):", u8"План, устройств (0: без плана):"},
    {T::AttemptsPerUnit, u8"Attempts per unit:", u8"Попыток на устройство:"},
    {T::Slots, u8"Fixtures", u8"Места"},
    {T::SlotName, u8"Name", u8"Имя"},
    {T::SlotInterface, u8"Interface", u8"Интерфейс"},
    {T::SlotAddress, u8"Address", u8"Адрес"},
    {T::SlotPowerOff, u8"Power off command", u8"Команда выключения"},
    {T::SlotPowerOn, u8"Power on command", u8"Команда включения"},
    {T::SlotPowerLimit, u8"Power time limit, ms", u8"Срок команды питания, мс"},
    {T::AddSlot, u8"Add fixture", u8"Добавить место"},
    {T::RemoveSlot, u8"Remove fixture", u8"Удалить место"},
    {T::SectionImage, u8"Image", u8"Прошивка"},
    {T::SectionLog, u8"Log and backups", u8"Журнал и копии"},
    {T::SectionBoot, u8"Boot check and presence", u8"Проверка запуска и обнаружение"},
    {T::SectionRules, u8"Units and stop rules", u8"Устройства и правила остановки"},
    {T::Saved, u8"Saved %s", u8"Сохранено: %s"},
    {T::NotSaved, u8"Not saved: %s", u8"Не сохранено: %s"},
    {T::Opened, u8"Opened %s", u8"Открыто: %s"},
    {T::SaveChanges, u8"The configuration has unsaved changes. Save them?",
     u8"В конфигурации есть несохранённые изменения. Сохранить их?"},
};

// Stops at the first row whose id differs from its index. With Pass (2) and Fail (3) swapped, the
// row at i = 2 would hold id 3 and the result would be false.
constexpr bool InOrder() {
  // The bound is the table's own length, not Count, so a table that is too short is not read past
  // its end while it is being checked.
  for (int i = 0; i < static_cast<int>(sizeof kTexts / sizeof kTexts[0]); ++i) {
    if (static_cast<int>(kTexts[i].id) != i) return false;
  }
  return true;
}
// Count comes last in the enumeration, so its value is the number of texts. InOrder alone would
// pass a table that lacks its last row; Text would then accept that id and read beyond the array.
static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<int>(StationText::Count), "a text is missing");
// A row out of place would show another text's words without any error at run time.
static_assert(InOrder(), "the texts are not in the enumeration's order");

struct StepName {
  const char *engine;
  StationText text;
};

// Two engine names may share a text, as "boot check" and "boot" do. Names are compared whole and
// with their case, so "Write" would not match "write". The names differ from one another, so the
// order of the rows does not affect the result.
const StepName kSteps[] = {
    {"reboot", T::StepReboot},       {"programming", T::StepProgramming}, {"block size", T::StepBlockSize},
    {"read back", T::StepReadBack},  {"backup", T::StepBackup},           {"erase", T::StepErase},
    {"write", T::StepWrite},         {"verify", T::StepVerify},           {"restart", T::StepRestart},
    {"done", T::StepDone},           {"boot check", T::StepBootCheck},    {"power", T::StepPower},
    {"boot", T::StepBootCheck},      {"serial", T::StepSerial},
};

}  // namespace

const char *Text(StationText text, bool russian) {
  const int index = static_cast<int>(text);
  // Count itself is refused too: it equals the table's length, one past the last row. The empty
  // string instead of null lets callers build a std::string from the result without a test.
  if (index < 0 || index >= static_cast<int>(StationText::Count)) return "";
  return russian ? kTexts[index].russian : kTexts[index].english;
}

// Reads the format once, left to right. OfExpected in English with "3" and "20": the first "%d"
// becomes "3", " of " is copied, the second becomes "20", giving "3 of 20". The letters s, d and u
// are treated alike, since the values are already strings; callers do any number formatting first.
std::string Fill(StationText text, bool russian, std::initializer_list<std::string> values) {
  const std::string format = Text(text, russian);
  std::string out;
  auto value = values.begin();
  for (std::size_t at = 0; at < format.size(); ++at) {
    // A '%' that is the last byte gets '\0' as its partner, matches neither test below and is
    // copied like any other byte.
    const char next = at + 1 < format.size() ? format[at + 1] : '\0';
    // Tested before the placeholders, so "%%d" gives "%d" and uses up no value.
    if (format[at] == '%' && next == '%') {
      out += '%';
      // Steps over the second '%'; otherwise it could pair with the letter after it and be taken
      // for a placeholder.
      ++at;
    } else if (format[at] == '%' && (next == 's' || next == 'd' || next == 'u')) {
      // A placeholder with no value left disappears from the result, and values left over are
      // ignored. The test must come before the dereference, because reading at end() is undefined.
      if (value != values.end()) out += *value++;
      // Steps over the conversion letter, which would otherwise follow the value, as in "3d".
      ++at;
    } else {
      // Copying byte by byte keeps Cyrillic letters whole: no byte of a multi-byte UTF-8 character
      // equals '%'.
      out += format[at];
    }
  }
  return out;
}

// Neither pointer may be null: strcmp reads engineStep, and a match writes through text.
bool StepText(const char *engineStep, StationText *text) {
  for (const StepName &step : kSteps) {
    if (std::strcmp(step.engine, engineStep) == 0) {
      *text = step.text;
      return true;
    }
  }
  // *text is left untouched here, so a caller that passed an uninitialised variable must test the
  // result before reading it.
  return false;
}

}  // namespace pelk::stationgui
