#include "log_catalogue.h"

namespace {

// Several English texts hold Russian words: they are used exactly as written.
const char *const kEnglish[kLogMessageCount] = {
    u8"ping %d ms\n",  // LM_PING
    u8"Interface: %s on Interface 0x%X\n",  // LM_INTERFACE
    u8" Internet Address |  Physical Address | Type\n",  // LM_ARP_HEADER
    u8"Send command for reboot DEVICE\n",  // LM_SEND_REBOOT
    u8"Look Velmar Bootloader...",  // LM_LOOK_BOOTLOADER
    u8"No answer\n",  // LM_NO_ANSWER
    u8"\nFound PELK, enter bootloader\n",  // LM_FOUND_DEVICE
    u8"\nResieved answer not understand\n",  // LM_BAD_ANSWER
    u8"Enter programming mode\n",  // LM_ENTER_PROGRAMMING
    u8"Ошибка размера блока. Нулевой размер\n",  // LM_BLOCK_SIZE_ZERO
    u8"Ошибка размера блока. Размер очень большой\n",  // LM_BLOCK_SIZE_TOO_BIG
    u8"Размер блока флеш памяти %u байт\n",  // LM_BLOCK_SIZE
    u8"Flash память очищена\n",  // LM_FLASH_ERASED
    u8"Firmware writing... ",  // LM_WRITING
    u8"Writed %d bytes from %d",  // LM_WRITTEN_OF
    u8"Done\nCheck writing\n",  // LM_WRITE_DONE
    u8"Reading firmware... ",  // LM_READING
    u8"Checked %d bytes from %d",  // LM_CHECKED_OF
    u8"Not full answer\n",  // LM_SHORT_ANSWER
    u8"\nОшибка проверки данных.\nАдрес: 0x%04X\nПолучен: 0x%02X\n Ожидался: 0x%02X\n",  // LM_VERIFY_MISMATCH
    u8"All done\n",  // LM_ALL_DONE
    u8"Reboot device... ",  // LM_REBOOTING
    u8"Send/resived %d байт\n",  // LM_TRAFFIC
    u8"Port open error %i\n",  // LM_PORT_OPEN_ERROR
    u8"Port %i opend\n",  // LM_PORT_OPENED
    u8"memmory allocated error\n",  // LM_NO_MEMORY
    u8"Selected file: ",  // LM_SELECTED_FILE
    u8"HEX file format error\n",  // LM_HEX_FORMAT_ERROR
    u8"CRC Error\n",  // LM_CRC_ERROR
    u8"Need to write %d bytes\n",  // LM_NEED_TO_WRITE
};

const char *const kRussian[kLogMessageCount] = {
    u8"пинг %d мс\n",  // LM_PING
    u8"Interface: %s on Interface 0x%X\n",  // LM_INTERFACE
    u8" Internet Address |  Physical Address | Type\n",  // LM_ARP_HEADER
    u8"Отправка команды перезагрузки PELK\n",  // LM_SEND_REBOOT
    u8"Поиск Velmar Bootloader...",  // LM_LOOK_BOOTLOADER
    u8"Нет ответа\n",  // LM_NO_ANSWER
    u8"\nНайдена PELK, входим в загрузчик\n",  // LM_FOUND_DEVICE
    u8"\nПолученый ответ не распознан\n",  // LM_BAD_ANSWER
    u8"Входим в режим программирования\n",  // LM_ENTER_PROGRAMMING
    u8"Ошибка размера блока. Нулевой размер\n",  // LM_BLOCK_SIZE_ZERO
    u8"Ошибка размера блока. Размер очень большой\n",  // LM_BLOCK_SIZE_TOO_BIG
    u8"Размер блока флеш памяти %u байт\n",  // LM_BLOCK_SIZE
    u8"Flash память очищена\n",  // LM_FLASH_ERASED
    u8"Запись прошивки... ",  // LM_WRITING
    u8"Записано %d байт из %d",  // LM_WRITTEN_OF
    u8"Готово\nПроверка записи\n",  // LM_WRITE_DONE
    u8"Чтение прошивки... ",  // LM_READING
    u8"Проверено %d байт из %d",  // LM_CHECKED_OF
    u8"Не полный ответ\n",  // LM_SHORT_ANSWER
    u8"\nОшибка проверки данных.\nАдрес: 0x%04X\nПолучен: 0x%02X\n Ожидался: 0x%02X\n",  // LM_VERIFY_MISMATCH
    u8"Готово\n",  // LM_ALL_DONE
    u8"Перезагрузка устройства... ",  // LM_REBOOTING
    u8"Принято/отправлено %d байт\n",  // LM_TRAFFIC
    u8"Ошибка открытия порта %i\n",  // LM_PORT_OPEN_ERROR
    u8"Порт %i открыт\n",  // LM_PORT_OPENED
    u8"Ошибка выделения памяти\n",  // LM_NO_MEMORY
    u8"Выбран файл: ",  // LM_SELECTED_FILE
    u8"Ошибка формата файла HEX\n",  // LM_HEX_FORMAT_ERROR
    u8"Ошибка CRC суммы\n",  // LM_CRC_ERROR
    u8"Нужно прошить %d байт\n",  // LM_NEED_TO_WRITE
};

}  // namespace

const char *CatalogueText(LogMessage message, bool russian) {
  const int index = static_cast<int>(message);
  if (index < 0 || index >= kLogMessageCount) return "";
  return russian ? kRussian[index] : kEnglish[index];
}
