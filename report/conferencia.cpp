// Conferência do .xlsx gravado, pelo minizip (o mesmo zip que o gravador usa para escrever).

#include <unzip.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "report/relatorio.hpp"

namespace conferix {
namespace {

// O arquivo gravado visto pelo minizip através de `ler`: posição corrente e a primeira falha.
struct Fluxo {
    std::uint64_t tamanho;
    const LerNaPosicao& ler;
    std::uint64_t posicao = 0;
    bool falhou = false;
};

voidpf abrir(voidpf fluxo, const void*, int) { return fluxo; }

uLong ler(voidpf, voidpf stream, void* dados, uLong n) {
    auto& f = *static_cast<Fluxo*>(stream);
    const std::int64_t lidos = f.ler(f.posicao, static_cast<char*>(dados), n);
    if (lidos < 0) {
        f.falhou = true;
        return 0;
    }
    f.posicao += static_cast<std::uint64_t>(lidos);
    return static_cast<uLong>(lidos);
}

uLong gravar(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T posicao(voidpf, voidpf stream) { return static_cast<Fluxo*>(stream)->posicao; }

long ir(voidpf, voidpf stream, ZPOS64_T deslocamento, int origem) {
    auto& f = *static_cast<Fluxo*>(stream);
    switch (origem) {
        case ZLIB_FILEFUNC_SEEK_SET: f.posicao = deslocamento; break;
        case ZLIB_FILEFUNC_SEEK_CUR: f.posicao += deslocamento; break;
        case ZLIB_FILEFUNC_SEEK_END: f.posicao = f.tamanho + deslocamento; break;
        default: return -1;
    }
    return 0;
}

int fechar(voidpf, voidpf) { return 0; }

int erro(voidpf, voidpf stream) { return static_cast<Fluxo*>(stream)->falhou ? 1 : 0; }

// Nome do elemento raiz de um XML, pelo começo dele (depois da declaração, de comentários e do
// DOCTYPE, que o gravador não escreve com ">" dentro); vazio quando não se acha.
std::string_view elemento_raiz(std::string_view inicio) {
    for (std::size_t p = 0;;) {
        p = inicio.find('<', p);
        if (p == std::string_view::npos || p + 1 >= inicio.size()) return {};
        if (inicio[p + 1] == '?' || inicio[p + 1] == '!') {
            p = inicio.find('>', p);
            if (p == std::string_view::npos) return {};
            continue;
        }
        const std::size_t fim = inicio.find_first_of(" \t\r\n/>", p + 1);
        if (fim == std::string_view::npos) return {};
        return inicio.substr(p + 1, fim - p - 1);
    }
}

// A parte termina no fechamento do seu elemento raiz (ou é só ele, vazio: "<raiz .../>").
bool xml_completo(std::string_view inicio, std::string_view fim) {
    const std::string_view raiz = elemento_raiz(inicio);
    if (raiz.empty()) return false;
    while (!fim.empty() && (fim.back() == ' ' || fim.back() == '\n' || fim.back() == '\r' || fim.back() == '\t'))
        fim.remove_suffix(1);
    const std::string fechamento = "</" + std::string(raiz) + ">";
    if (fim.ends_with(fechamento)) return true;
    const std::size_t abertura = inicio.find('>', inicio.find(raiz));
    return abertura != std::string_view::npos && abertura > 0 && inicio[abertura - 1] == '/' && fim.ends_with("/>");
}

bool parte_xml(std::string_view nome) { return nome.ends_with(".xml") || nome.ends_with(".rels"); }

ErroRelatorio falha(std::string texto) { return ErroRelatorio{std::move(texto)}; }

}  // namespace

std::expected<void, ErroRelatorio> conferir_planilha_gravada(std::uint64_t tamanho, const LerNaPosicao& ler_arquivo) {
    Fluxo fluxo{tamanho, ler_arquivo};
    zlib_filefunc64_def funcoes{abrir, conferix::ler, gravar, posicao, ir, fechar, erro, &fluxo};
    const unzFile zip = unzOpen2_64("", &funcoes);
    if (!zip) return std::unexpected(falha("o arquivo gravado não é um .xlsx legível"));
    struct Fecha {
        unzFile z;
        ~Fecha() { unzClose(z); }
    } fecha{zip};

    constexpr std::size_t guardados = 512;  // do começo (a raiz) e do fim (o fechamento)
    std::vector<char> bloco(64 * 1024);
    int r = unzGoToFirstFile(zip);
    for (; r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        char nome_c[512] = {};
        if (unzGetCurrentFileInfo64(zip, &info, nome_c, sizeof nome_c, nullptr, 0, nullptr, 0) != UNZ_OK)
            return std::unexpected(falha("o arquivo gravado não é um .xlsx legível"));
        const std::string nome = nome_c;
        const auto corrompida = [&] { return falha("a parte " + nome + " do arquivo gravado está corrompida"); };
        if (unzOpenCurrentFile(zip) != UNZ_OK) return std::unexpected(corrompida());
        std::string inicio;
        std::string fim;
        std::uint64_t total = 0;
        int lidos;
        while ((lidos = unzReadCurrentFile(zip, bloco.data(), static_cast<unsigned>(bloco.size()))) > 0) {
            const std::string_view pedaco(bloco.data(), static_cast<std::size_t>(lidos));
            total += static_cast<std::uint64_t>(lidos);
            if (inicio.size() < guardados) inicio += pedaco.substr(0, guardados - inicio.size());
            fim += pedaco.substr(pedaco.size() - std::min(pedaco.size(), guardados));
            if (fim.size() > guardados) fim.erase(0, fim.size() - guardados);
        }
        // O CRC só é conferido no fechamento, e só com a parte lida até o fim.
        const int fechada = unzCloseCurrentFile(zip);
        if (lidos < 0 || fechada != UNZ_OK) return std::unexpected(corrompida());
        if (total != info.uncompressed_size || (parte_xml(nome) && !xml_completo(inicio, fim)))
            return std::unexpected(falha("a parte " + nome + " do arquivo gravado ficou incompleta"));
    }
    if (r != UNZ_END_OF_LIST_OF_FILE || fluxo.falhou)
        return std::unexpected(falha("o arquivo gravado não é um .xlsx legível"));
    return {};
}

}  // namespace conferix
