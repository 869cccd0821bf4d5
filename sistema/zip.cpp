#include "sistema/zip.hpp"

#include <libdeflate.h>
#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/codificacao.hpp"
#include "sistema/argumentos.hpp"
#include "sistema/descritor.hpp"
#include "sistema/extensao.hpp"

namespace conferix {
namespace {

class CategoriaZip final : public std::error_category {
public:
    const char* name() const noexcept override { return "zip"; }
    std::string message(int valor) const override {
        switch (static_cast<ProblemaZip>(valor)) {
            case ProblemaZip::Ilegivel: return "arquivo .zip danificado, incompleto ou que não é .zip";
            case ProblemaZip::Sobreposto:
                return "arquivo .zip danificado ou forjado: os membros declaram mais dados do que ele tem";
            case ProblemaZip::Aninhado: return ".zip dentro de .zip não é aberto";
            case ProblemaZip::Danificado: return "membro do .zip danificado";
            case ProblemaZip::CrcNaoConfere: return "membro do .zip danificado: o CRC não confere";
            case ProblemaZip::Cifrado: return "membro do .zip protegido por senha";
            case ProblemaZip::MetodoDesconhecido:
                return "membro do .zip comprimido por um método que o programa não lê (só deflate ou sem compressão)";
            case ProblemaZip::GrandeDemais:
                return "membro do .zip com mais de " + std::to_string(limite_membro_zip >> 30) + " GiB descomprimido";
            case ProblemaZip::RazaoAbsurda:
                return "membro do .zip que descomprime a mais de " + std::to_string(razao_maxima_zip) +
                       " vezes o tamanho: bomba de .zip";
        }
        return "problema no .zip";
    }
};

constexpr std::uint64_t flag_cifrado = 1u << 0;
constexpr std::uint64_t flag_utf8 = 1u << 11;  // o nome do membro está em UTF-8

// O que o zlib descomprime de cada vez, com a razão medida depois de cada pedaço. Até um
// pedaço, o minizip já leu do arquivo, antes da medida, os bytes comprimidos todos ou pelo
// menos os primeiros 16 KiB (o buffer dele), e 1 MiB ÷ razao_maxima_zip é menos que isso: a
// medida depois do pedaço único só recusa o que o membro já declara.
constexpr std::size_t pedaco_zlib = 1 << 20;
static_assert(pedaco_zlib / razao_maxima_zip < 16 * 1024);

bool excede_razao(std::uint64_t descomprimidos, std::uint64_t comprimidos) {
    return descomprimidos / razao_maxima_zip > std::max<std::uint64_t>(comprimidos, 1);
}

// Com a marca de UTF-8, o nome é UTF-8 (o inválido vira U+FFFD). Sem ela, é a página de código
// de quem gravou: o padrão do formato diz 437, mas quem grava .zip aqui é o Windows em
// português, na 850 (as duas concordam nas minúsculas acentuadas mais comuns, á é ç ü; só a
// 850 tem ã, õ, Á, Ê...). Os arquivadores do Linux e do macOS gravam UTF-8 sem a marca: o
// UTF-8 válido fica como está.
std::string nome_do_membro(std::string_view bruto, std::uint64_t flags) {
    if ((flags & flag_utf8) != 0 || utf8_valido(bruto)) return utf8_com_substituicao(bruto);
    return cp850_para_utf8(bruto);
}

}  // namespace

std::filesystem::path caminho_do_membro(const std::filesystem::path& zip, std::string_view membro) {
    namespace fs = std::filesystem;
    std::string nome(membro);
    if constexpr (fs::path::preferred_separator != '/')
        std::ranges::replace(nome, '/', static_cast<char>(fs::path::preferred_separator));
    // Juntado por fora do operator/, que trocaria o caminho inteiro por um nome que começasse
    // por "/" ou por uma letra de unidade.
    fs::path caminho = zip;
    caminho += fs::path::preferred_separator;
    caminho += caminho_de(nome).native();
    return caminho;
}

const std::error_category& categoria_zip() {
    static const CategoriaZip categoria;
    return categoria;
}

std::error_code make_error_code(ProblemaZip problema) { return {static_cast<int>(problema), categoria_zip()}; }

// O minizip lê o arquivo pelas funções daqui: um descritor do sistema/ (caminhos largos no
// Windows, sem o fopen) ou bytes na memória. Elas também contam os bytes entregues, que são a
// medida da compressão enquanto um membro descomprime, e guardam o errno de uma falha de
// leitura, que separa o .zip danificado (aviso) do arquivo que não se lê (erro).
//
// O minizip lê campo a campo, de dois e quatro bytes (uns 250 pedidos por membro): do disco,
// os pedidos vêm de duas janelas de 64 KiB, uma que anda pelo diretório central e outra pelos
// dados, em vez de uma chamada ao sistema por pedido.
struct ZipAberto::Estado {
    static constexpr std::size_t tamanho_janela = 64 * 1024;
    struct Janela {
        std::uint64_t inicio = 0;
        std::size_t tamanho = 0;
        std::uint64_t uso = 0;  // quando serviu por último: a menos usada é a que se troca
    };

    descritor::Descritor d = -1;
    std::string_view memoria;
    std::uint64_t tamanho = 0;
    std::uint64_t posicao = 0;
    std::uint64_t entregues = 0;
    int erro = 0;
    unzFile zip = nullptr;
    std::unique_ptr<char[]> bytes_janelas;
    Janela janelas[2];
    std::uint64_t relogio = 0;
    // A descompressão de uma vez (ler_de_uma_vez): o descompressor da libdeflate e, lendo do
    // disco, os bytes comprimidos do membro, os dois criados no primeiro uso e reaproveitados.
    libdeflate_decompressor* descompressor = nullptr;
    std::string comprimidos;

    ~Estado() {
        if (descompressor) libdeflate_free_decompressor(descompressor);
        if (zip) unzClose(zip);
        if (d >= 0) descritor::fechar(d);
    }

    // Os bytes a partir de `posicao` que já estão numa janela (vazio se nenhuma os tem).
    std::string_view na_janela() {
        for (std::size_t j = 0; j < 2; ++j) {
            Janela& w = janelas[j];
            if (posicao >= w.inicio && posicao - w.inicio < w.tamanho) {
                w.uso = ++relogio;
                const std::size_t k = static_cast<std::size_t>(posicao - w.inicio);
                return {bytes_janelas.get() + j * tamanho_janela + k, w.tamanho - k};
            }
        }
        return {};
    }

    // Até `n` bytes a partir de `posicao` em `destino`; 0 no fim, -1 com `erro`.
    long ler_do_disco(char* destino, std::size_t n) {
        if (const std::string_view v = na_janela(); !v.empty()) {
            const std::size_t k = std::min(n, v.size());
            std::copy_n(v.data(), k, destino);
            return static_cast<long>(k);
        }
        if (n >= tamanho_janela) return descritor::ler_na_posicao(d, destino, n, posicao, erro);
        if (!bytes_janelas) bytes_janelas = std::make_unique<char[]>(2 * tamanho_janela);
        const std::size_t j = janelas[0].uso <= janelas[1].uso ? 0 : 1;
        const long lidos = descritor::ler_na_posicao(d, bytes_janelas.get() + j * tamanho_janela, tamanho_janela, posicao, erro);
        janelas[j] = {posicao, static_cast<std::size_t>(std::max(lidos, 0L)), ++relogio};
        if (lidos <= 0) return lidos;
        const std::size_t k = std::min(n, janelas[j].tamanho);
        std::copy_n(bytes_janelas.get() + j * tamanho_janela, k, destino);
        return static_cast<long>(k);
    }

    static Estado& de(voidpf opaco) { return *static_cast<Estado*>(opaco); }

    static voidpf abrir(voidpf opaco, const void*, int) { return opaco; }

    static uLong ler(voidpf opaco, voidpf, void* buffer, uLong n) {
        Estado& e = de(opaco);
        auto* destino = static_cast<char*>(buffer);
        uLong lidos = 0;
        while (lidos < n && e.posicao < e.tamanho) {
            const auto pedidos = static_cast<std::size_t>(std::min<std::uint64_t>(n - lidos, e.tamanho - e.posicao));
            long agora;
            if (e.d >= 0) {
                agora = e.ler_do_disco(destino + lidos, pedidos);
            } else {
                std::copy_n(e.memoria.data() + e.posicao, pedidos, destino + lidos);
                agora = static_cast<long>(pedidos);
            }
            if (agora <= 0) break;  // erro (guardado em e.erro) ou o arquivo encolheu
            lidos += static_cast<uLong>(agora);
            e.posicao += static_cast<std::uint64_t>(agora);
        }
        e.entregues += lidos;
        return lidos;
    }

    static uLong gravar(voidpf, voidpf, const void*, uLong) { return 0; }

    static ZPOS64_T onde(voidpf opaco, voidpf) { return de(opaco).posicao; }

    static long ir(voidpf opaco, voidpf, ZPOS64_T deslocamento, int origem) {
        Estado& e = de(opaco);
        std::uint64_t base = 0;
        if (origem == ZLIB_FILEFUNC_SEEK_CUR) base = e.posicao;
        else if (origem == ZLIB_FILEFUNC_SEEK_END) base = e.tamanho;
        else if (origem != ZLIB_FILEFUNC_SEEK_SET) return -1;
        if (deslocamento > UINT64_MAX - base) return -1;
        e.posicao = base + deslocamento;  // além do fim, a leitura só dá zero bytes
        return 0;
    }

    static int fechar(voidpf, voidpf) { return 0; }  // o descritor é do Estado

    static int falhou(voidpf opaco, voidpf) { return de(opaco).erro != 0; }

    // O membro deflate inteiro em `destino` pela libdeflate, de uma vez, num buffer do tamanho
    // declarado: os bytes comprimidos vêm direto do arquivo (os da memória, sem cópia), e o
    // CRC-32 é conferido aqui. Só vale para o membro que o zlib daria num pedaço só (ler(),
    // abaixo), em que a razão medida depois do pedaço é a que o membro declara, já conferida.
    // Falso em qualquer problema, com `destino` vazio e o erro esquecido: o zlib refaz a
    // leitura e dá o erro de sempre (danificado, CRC, razão, erro do sistema).
    bool ler_de_uma_vez(const unz_file_info64& info, std::size_t esperado, std::string& destino) {
        if (unzOpenCurrentFile2(zip, nullptr, nullptr, 1) != UNZ_OK) return false;  // cru: sem o zlib
        const std::uint64_t inicio = unzGetCurrentFileZStreamPos64(zip);
        unzCloseCurrentFile(zip);
        const std::uint64_t n = info.compressed_size;
        // O deflate de 1 MiB dá pouco mais que 1 MiB; um membro que declara bem mais que isso
        // fica com o zlib, que não lê além do que precisa.
        if (inicio > tamanho || n > tamanho - inicio || n > 2 * esperado + 1024) return false;
        std::string_view entrada;
        if (d >= 0) {
            posicao = inicio;
            comprimidos.resize_and_overwrite(static_cast<std::size_t>(n), [&](char* dados, std::size_t pedidos) {
                return static_cast<std::size_t>(ler(this, nullptr, dados, static_cast<uLong>(pedidos)));
            });
            entrada = comprimidos;
            if (entrada.size() != n) {
                erro = 0;
                return false;
            }
        } else {
            entrada = memoria.substr(static_cast<std::size_t>(inicio), static_cast<std::size_t>(n));
        }
        if (!descompressor && !(descompressor = libdeflate_alloc_decompressor())) return false;
        libdeflate_result r = LIBDEFLATE_BAD_DATA;
        destino.resize_and_overwrite(esperado, [&](char* dados, std::size_t) {
            r = libdeflate_deflate_decompress(descompressor, entrada.data(), entrada.size(), dados, esperado, nullptr);
            return esperado;
        });
        if (r == LIBDEFLATE_SUCCESS && libdeflate_crc32(0, destino.data(), destino.size()) == info.crc) return true;
        destino.clear();
        return false;
    }

    // O problema dado, ou o erro do sistema quando foi a leitura do arquivo que falhou.
    std::error_code falha(ProblemaZip problema) const {
        if (erro != 0) return {erro, std::generic_category()};
        return problema;
    }
};

ZipAberto::ZipAberto(std::unique_ptr<Estado> estado) : estado_(std::move(estado)) {}
ZipAberto::ZipAberto(ZipAberto&&) noexcept = default;
ZipAberto& ZipAberto::operator=(ZipAberto&&) noexcept = default;
ZipAberto::~ZipAberto() = default;

std::expected<ZipAberto, std::error_code> ZipAberto::abrir_estado(std::unique_ptr<Estado> e) {
    zlib_filefunc64_def funcoes{};
    funcoes.zopen64_file = &Estado::abrir;
    funcoes.zread_file = &Estado::ler;
    funcoes.zwrite_file = &Estado::gravar;
    funcoes.ztell64_file = &Estado::onde;
    funcoes.zseek64_file = &Estado::ir;
    funcoes.zclose_file = &Estado::fechar;
    funcoes.zerror_file = &Estado::falhou;
    funcoes.opaque = e.get();
    e->zip = unzOpen2_64("", &funcoes);
    if (!e->zip) {
        // O minizip não procura o fim do diretório central no primeiro byte do arquivo, que é
        // onde ele fica no .zip vazio: esse abre, sem membros, em vez de dar danificado.
        char inicio[4]{};
        e->posicao = 0;
        if (e->erro == 0 && Estado::ler(e.get(), nullptr, inicio, 4) == 4 && std::memcmp(inicio, "PK\x05\x06", 4) == 0)
            return ZipAberto(std::move(e));
        return std::unexpected(e->falha(ProblemaZip::Ilegivel));
    }
    return ZipAberto(std::move(e));
}

std::expected<ZipAberto, std::error_code> ZipAberto::abrir(const std::filesystem::path& caminho) {
    const descritor::Aberto a = descritor::abrir_para_ler(caminho);
    if (a.d < 0) return std::unexpected(descritor::codigo(a.erro));
    auto e = std::make_unique<Estado>();
    e->d = a.d;
    const std::int64_t tamanho = a.tamanho;
    if (tamanho < 0) {
        // Não é arquivo regular: uma pasta chamada .zip dá o erro do sistema ao ler, como
        // qualquer entrada da pasta; o resto (pipe, dispositivo) não se percorre aos saltos.
        char byte;
        if (descritor::ler_na_posicao(a.d, &byte, 1, 0, e->erro) < 0) return std::unexpected(e->falha(ProblemaZip::Ilegivel));
        return std::unexpected(ProblemaZip::Ilegivel);
    }
    e->tamanho = static_cast<std::uint64_t>(tamanho);
    return abrir_estado(std::move(e));
}

std::expected<ZipAberto, std::error_code> ZipAberto::abrir(std::string_view bytes) {
    auto e = std::make_unique<Estado>();
    e->memoria = bytes;
    e->tamanho = bytes.size();
    return abrir_estado(std::move(e));
}

ListagemZip ZipAberto::listar(std::string_view extensao) {
    Estado& e = *estado_;
    ListagemZip listagem;
    // Os dados dos membros ocupam partes separadas do arquivo; somando mais que ele, há
    // membros apontando para os mesmos bytes, a bomba que multiplica um núcleo comprimido
    // por milhares de entradas.
    std::uint64_t comprimidos = 0;
    // A conta do registro do fim não decide onde a lista acaba (tem só 16 bits sem o zip64):
    // com 0 declarado o primeiro membro é procurado assim mesmo (não o achando, o .zip é
    // vazio, e não danificado), e o diretório central é percorrido até o registro do fim.
    unz_global_info64 global{};
    if (!e.zip) return listagem;
    if (unzGetGlobalInfo64(e.zip, &global) == UNZ_OK) listagem.declarados = global.number_entry;
    std::string bruto(UINT16_MAX + 1, '\0');  // o nome tem no máximo 65 535 bytes
    int r = unzGoToFirstFile(e.zip);
    if (r != UNZ_OK && listagem.declarados == 0 && e.erro == 0) return listagem;
    std::uint64_t proxima = 0;  // onde começaria a entrada seguinte do diretório central
    for (;;) {
        for (; r == UNZ_OK; r = unzGoToNextFile(e.zip)) {
            unz_file_info64 info{};
            if ((r = unzGetCurrentFileInfo64(e.zip, &info, bruto.data(), static_cast<uLong>(bruto.size()), nullptr, 0,
                                             nullptr, 0)) != UNZ_OK)
                break;
            ++listagem.encontrados;
            // A posição pela unzGetFilePos64: a unzGetOffset64 dá 0 depois da unzSetOffset64.
            unz64_file_pos pos{};
            unzGetFilePos64(e.zip, &pos);
            proxima = pos.pos_in_zip_directory + 46 + info.size_filename + info.size_file_extra + info.size_file_comment;
            comprimidos += std::min<std::uint64_t>(info.compressed_size, e.tamanho + 1);
            if (comprimidos > e.tamanho) {
                listagem.membros.clear();
                listagem.erro = ProblemaZip::Sobreposto;
                return listagem;
            }
            const std::string_view nome(bruto.data(), std::min<std::size_t>(info.size_filename, bruto.size()));
            const bool procurado = tem_extensao(nome, extensao);
            const bool aninhado = !procurado && tem_extensao(nome, "zip");
            if (!procurado && !aninhado) continue;
            listagem.membros.push_back({nome_do_membro(nome, info.flag), pos.pos_in_zip_directory, pos.num_of_file, aninhado,
                                        info.uncompressed_size});
        }
        // Onde a lista parou: outra entrada do diretório central (a conta declarada era menor),
        // ou o registro do fim (o zip64 ou o comum).
        if (e.erro != 0 || (r != UNZ_END_OF_LIST_OF_FILE && r != UNZ_BADZIPFILE) || listagem.encontrados == 0) break;
        char assinatura[4]{};
        e.posicao = proxima;
        if (Estado::ler(&e, nullptr, assinatura, 4) != 4) break;
        if (std::memcmp(assinatura, "PK\x01\x02", 4) == 0 && r == UNZ_END_OF_LIST_OF_FILE) {
            r = unzSetOffset64(e.zip, proxima);
            continue;
        }
        if (std::memcmp(assinatura, "PK\x05\x06", 4) == 0 || std::memcmp(assinatura, "PK\x06\x06", 4) == 0)
            r = UNZ_END_OF_LIST_OF_FILE;
        break;
    }
    if (r != UNZ_END_OF_LIST_OF_FILE) listagem.erro = e.falha(ProblemaZip::Ilegivel);
    return listagem;
}

std::error_code ZipAberto::ler(const MembroZip& membro, std::string& destino) {
    Estado& e = *estado_;
    destino.clear();
    e.erro = 0;
    if (membro.aninhado) return ProblemaZip::Aninhado;
    const auto problema = [&](ProblemaZip p) {
        destino.clear();
        return e.falha(p);
    };

    unz64_file_pos pos{membro.posicao, membro.numero};
    unz_file_info64 info{};
    if (unzGoToFilePos64(e.zip, &pos) != UNZ_OK ||
        unzGetCurrentFileInfo64(e.zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return problema(ProblemaZip::Danificado);
    if ((info.flag & flag_cifrado) != 0) return ProblemaZip::Cifrado;
    const bool deflate = info.compression_method == Z_DEFLATED;
    if (!deflate && info.compression_method != 0) return ProblemaZip::MetodoDesconhecido;
    // O que o membro declara, antes de descomprimir um byte.
    if (info.uncompressed_size > limite_membro_zip) return ProblemaZip::GrandeDemais;
    if (excede_razao(info.uncompressed_size, info.compressed_size)) return ProblemaZip::RazaoAbsurda;

    const auto esperado = static_cast<std::size_t>(info.uncompressed_size);
    // Um pedaço só (toda NF-e): pela libdeflate, que descomprime duas vezes mais rápido que o zlib.
    if (deflate && esperado > 0 && esperado <= pedaco_zlib && e.ler_de_uma_vez(info, esperado, destino)) return {};

    if (unzOpenCurrentFile(e.zip) != UNZ_OK) return problema(ProblemaZip::Danificado);
    // E o que ele dá de fato: o minizip nunca passa do tamanho declarado, mas o comprimido
    // declarado pode mentir para cima. A razão é medida a cada pedaço, contra os bytes que o
    // minizip leu do arquivo, e a bomba para no primeiro pedaço que passa dela.
    const std::uint64_t entregues_antes = e.entregues;
    constexpr std::size_t pedaco = pedaco_zlib;
    destino.reserve(esperado);
    ProblemaZip falhou{};
    while (destino.size() < esperado) {
        const std::size_t usado = destino.size();
        const std::size_t pedidos = std::min(esperado - usado, pedaco);
        int lidos = 0;
        destino.resize_and_overwrite(usado + pedidos, [&](char* dados, std::size_t) {
            lidos = unzReadCurrentFile(e.zip, dados + usado, static_cast<unsigned>(pedidos));
            return usado + static_cast<std::size_t>(std::max(lidos, 0));
        });
        if (lidos <= 0) {  // erro, ou o deflate acabou antes do tamanho declarado
            falhou = ProblemaZip::Danificado;
            break;
        }
        if (deflate && excede_razao(destino.size(), e.entregues - entregues_antes)) {
            falhou = ProblemaZip::RazaoAbsurda;
            break;
        }
    }
    // Só confere o CRC quando o membro foi lido até o fim.
    const int fim = unzCloseCurrentFile(e.zip);
    if (falhou != ProblemaZip{}) return problema(falhou);
    if (fim == UNZ_CRCERROR) return problema(ProblemaZip::CrcNaoConfere);
    if (fim != UNZ_OK) return problema(ProblemaZip::Danificado);
    return {};
}

}  // namespace conferix
