/*
 * Turns a std::error_code into user-facing text in two steps. A code in the system category is
 * first looked up in a fixed switch of Windows API values; a miss there, or a code in another
 * category, goes on to texto_do_erro. The lookup keeps no state and signals a miss with an empty
 * optional.
 */
#include "sistema/erro_sistema.hpp"

#include <optional>
#include <string_view>

#include "core/erro_sistema.hpp"
#include "sistema/windows.hpp"

namespace conferix {
namespace {

// Os códigos da API que um usuário encontra lendo e gravando arquivos. A mensagem do próprio
// Windows viria na língua do sistema instalado (e, no wine, em inglês).
std::optional<std::string_view> texto_do_windows(int codigo) {
    // error_code carries an int while the ERROR_ constants are unsigned DWORD values, hence the
    // cast.
    switch (static_cast<DWORD>(codigo)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "arquivo ou pasta não encontrado";
        case ERROR_ACCESS_DENIED: return "permissão negada";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE: return "o arquivo está aberto em outro programa";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "disco cheio";
        case ERROR_INVALID_DRIVE:
        case ERROR_NOT_READY: return "unidade não encontrada";
        // Network failures get their own text here, whereas errno_de folds them into ENODEV
        // together with a missing drive.
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_NETNAME_DELETED:
        case ERROR_UNEXP_NET_ERR: return "caminho de rede não encontrado";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return "já existe";
        case ERROR_FILENAME_EXCED_RANGE: return "nome ou caminho longo demais";
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return "nome de arquivo ou pasta inválido";
        case ERROR_DIRECTORY: return "não é uma pasta";
        case ERROR_DIR_NOT_EMPTY: return "a pasta não está vazia";
        case ERROR_TOO_MANY_OPEN_FILES: return "arquivos abertos demais neste programa";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "memória insuficiente";
        case ERROR_NOT_SAME_DEVICE: return "o destino está em outro disco";
        case ERROR_WRITE_PROTECT: return "disco protegido contra gravação";
        // Writing to a pipe whose reader has closed can fail with either code.
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return "a saída foi fechada por quem a lia";
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT: return "erro de leitura ou gravação no disco";
        default: return std::nullopt;
    }
}

}  // namespace

std::string mensagem_do_sistema(const std::error_code& codigo) {
    // The category must be tested before the number, because the two numberings overlap: 17 is
    // ERROR_NOT_SAME_DEVICE in the API but EEXIST as an errno, so an errno looked up here would
    // report another disk.
    if (codigo.category() == std::system_category()) {
        if (const auto texto = texto_do_windows(codigo.value())) return std::string(*texto);
    }
    return texto_do_erro(codigo);
}

}  // namespace conferix
