/*
 * Turns operating system error codes into Portuguese text: a switch over errno values gives
 * nullopt for codes it lacks, and the error_code version falls back to the code's own message.
 */
#include "core/erro_sistema.hpp"

#include <cerrno>

namespace conferix {

// The views point to string literals, which live for the whole run, so callers may keep them.
std::optional<std::string_view> texto_do_errno(int codigo) {
    switch (codigo) {
        case ENOENT: return "arquivo ou pasta não encontrado";
        case EISDIR: return "é uma pasta";
        case ENOTDIR: return "não é uma pasta";
        case EACCES:
        case EPERM: return "permissão negada";
        case ENOSPC: return "disco cheio";
#ifdef EDQUOT
        case EDQUOT: return "cota de disco esgotada";
#endif
        case EMFILE: return "arquivos abertos demais neste programa";
        case ENFILE: return "arquivos abertos demais no sistema";
        case EPIPE: return "a saída foi fechada por quem a lia";
        case EEXIST: return "já existe";
        case ENAMETOOLONG: return "nome ou caminho longo demais";
        case EROFS: return "disco somente para leitura";
        case EIO: return "erro de leitura ou gravação no disco";
        case ENOMEM: return "memória insuficiente";
        case EXDEV: return "o destino está em outro disco";
        case EBUSY: return "o arquivo está em uso por outro programa";
        case ENOTEMPTY: return "a pasta não está vazia";
        case EFBIG: return "arquivo grande demais";
        case EINVAL: return "argumento inválido";
#ifdef ELOOP
        case ELOOP: return "links demais no caminho";
#endif
        case ENODEV:
        case ENXIO: return "unidade ou dispositivo não encontrado";
#ifdef ETXTBSY
        case ETXTBSY: return "o arquivo está em uso por outro programa";
#endif
        default: return std::nullopt;
    }
}

std::string texto_do_erro(const std::error_code& codigo) {
    // The same number can mean another error in another category, so only generic codes reach the
    // table. A system_category code takes the message() path even on Linux, where its values are
    // errno numbers.
    if (codigo.category() == std::generic_category()) {
        if (const auto texto = texto_do_errno(codigo.value())) return std::string(*texto);
    }
    return codigo.message();
}

}  // namespace conferix
