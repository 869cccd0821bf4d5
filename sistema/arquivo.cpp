#include "sistema/arquivo.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "sistema/descritor.hpp"
#include "sistema/trabalho.hpp"

namespace conferix {
namespace {

class CategoriaArquivo : public std::error_category {
public:
    const char* name() const noexcept override { return "conferix.arquivo"; }
    std::string message(int valor) const override {
        switch (static_cast<ErroArquivo>(valor)) {
            case ErroArquivo::NaoEArquivoComum: return "não é um arquivo comum";
            case ErroArquivo::EmUsoPorOutroPrograma: return "o arquivo está aberto em outro programa";
        }
        return "erro de arquivo " + std::to_string(valor);
    }
};

// Nome do temporário: com ponto na frente (oculto no POSIX) e terminado em .tmp, para
// nenhuma listagem de *.xml ou *.xlsx o pegar pela metade. O sorteio só evita que duas
// execuções tentem o mesmo nome; quem garante que é único é a criação exclusiva. A semente
// vem do relógio e do endereço da pilha, não do random_device, que pode precisar de um
// descritor (e eles podem ter acabado).
std::string nome_temporario() {
    static std::mt19937_64 sorteio{[] {
        const int local = 0;
        return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
               static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&local));
    }()};
    static constexpr char hex[] = "0123456789abcdef";
    std::string nome = ".conferix-";
    for (std::uint64_t v = sorteio(), i = 0; i < 16; ++i, v >>= 4) nome += hex[v & 0xF];
    return nome + ".tmp";
}

// O nome de nome_temporario(): ".conferix-" e ".tmp" nas pontas.
bool nome_de_temporario(const std::filesystem::path& nome) {
    const auto& n = nome.native();
    using C = std::filesystem::path::value_type;
    const auto igual_ascii = [&](std::size_t pos, std::string_view s) {
        for (std::size_t i = 0; i < s.size(); ++i)
            if (n[pos + i] != static_cast<C>(s[i])) return false;
        return true;
    };
    constexpr std::string_view prefixo = ".conferix-", sufixo = ".tmp";
    return n.size() > prefixo.size() + sufixo.size() && igual_ascii(0, prefixo) &&
           igual_ascii(n.size() - sufixo.size(), sufixo);
}

// Quando o processo começou, com uma folga: uma pasta de trabalho mais nova que isto não é
// resto. A folga cobre a hora do arquivo, que o sistema grava arredondada para trás (a pasta
// criada por outra execução logo depois do início desta pode parecer mais velha), e o instante
// entre criar a pasta e travá-la, em que ela ainda parece livre.
const std::chrono::system_clock::time_point inicio_do_processo =
    std::chrono::system_clock::now() - std::chrono::seconds(2);

// As pastas de trabalho que execuções mortas sem aviso (SIGKILL, queda de energia) deixaram
// em `base`: de antes desta execução e sem a trava de uma execução viva.
void apagar_restos(const std::filesystem::path& base) {
    std::vector<std::filesystem::path> restos;
    descritor::listar(base, [&](const descritor::EntradaDePasta& e) {
        if (e.link || e.tipo != std::filesystem::file_type::directory || !nome_de_temporario(e.nome)) return;
        const std::filesystem::path pasta = base / e.nome;
        const auto quando = trabalho::modificada_em(pasta);
        if (quando && *quando < inicio_do_processo && trabalho::livre(pasta)) restos.push_back(pasta);
    });
    for (const std::filesystem::path& pasta : restos) trabalho::remover_pasta(pasta);
}

}  // namespace

std::error_code make_error_code(ErroArquivo erro) {
    static const CategoriaArquivo categoria;
    return {static_cast<int>(erro), categoria};
}

namespace descritor {

std::error_code codigo(int erro) {
    if (erro == nao_e_arquivo_comum) return ErroArquivo::NaoEArquivoComum;
    if (erro == em_uso) return ErroArquivo::EmUsoPorOutroPrograma;
    return {erro, std::generic_category()};
}

std::error_code ler_ate_o_fim(Descritor d, std::string& destino, std::int64_t tamanho_previsto) {
    destino.clear();
    // Arquivo grande (a EFD): o buffer nasce do tamanho dele, sem dobrar e copiar no caminho.
    if (tamanho_previsto >= 0 && static_cast<std::uint64_t>(tamanho_previsto) + 4096 > destino.capacity())
        destino.reserve(static_cast<std::size_t>(tamanho_previsto) + 4096);
    bool posicional = true;
    int erro = 0;
    constexpr std::size_t bloco_minimo = 64 * 1024;
    for (;;) {
        const std::size_t usado = destino.size();
        // Lê sobre toda a capacidade que o buffer já tem; só cresce quando o arquivo é maior,
        // e assim um buffer reaproveitado se estabiliza no maior arquivo.
        const std::size_t total = destino.capacity() >= usado + 4096 ? destino.capacity()
                                                                     : std::max(2 * usado, bloco_minimo);
        const std::size_t pedidos = total - usado;
        long lidos = 0;
        destino.resize_and_overwrite(total, [&](char* dados, std::size_t) {
            lidos = ler(d, dados + usado, pedidos, usado, posicional, erro);
            return usado + static_cast<std::size_t>(std::max(lidos, 0L));
        });
        if (lidos <= 0) break;  // fim do arquivo ou erro
        if (posicional && static_cast<std::size_t>(lidos) < pedidos) break;
    }
    if (erro != 0) {
        destino.clear();
        return {erro, std::generic_category()};
    }
    return {};
}

}  // namespace descritor

std::filesystem::file_type tipo_no_caminho(const std::filesystem::path& caminho, std::error_code& erro) {
    return descritor::tipo_do_caminho(caminho, erro);
}

std::error_code ler_arquivo_inteiro(const std::filesystem::path& caminho, std::string& destino) {
    destino.clear();
    const descritor::Aberto a = descritor::abrir_para_ler(caminho);
    if (a.d < 0) return descritor::codigo(a.erro);
    const std::error_code erro = descritor::ler_ate_o_fim(a.d, destino, a.tamanho);
    descritor::fechar(a.d);
    return erro;
}

std::expected<ArquivoAberto, std::error_code> ArquivoAberto::abrir(const std::filesystem::path& caminho) {
    const descritor::Aberto a = descritor::abrir_para_ler(caminho);
    if (a.d < 0) return std::unexpected(descritor::codigo(a.erro));
    return ArquivoAberto(a.d, static_cast<std::uint64_t>(a.tamanho));
}

ArquivoAberto::ArquivoAberto(ArquivoAberto&& outro) noexcept
    : descritor_(outro.descritor_), tamanho_(outro.tamanho_) {
    outro.descritor_ = -1;
}

ArquivoAberto::~ArquivoAberto() {
    if (descritor_ >= 0) descritor::fechar(descritor_);
}

std::expected<std::size_t, std::error_code> ArquivoAberto::ler(std::uint64_t posicao, char* dados,
                                                               std::size_t n) const {
    int erro = 0;
    const long lidos = descritor::ler_na_posicao(descritor_, dados, n, posicao, erro);
    if (lidos < 0) return std::unexpected(descritor::codigo(erro));
    return static_cast<std::size_t>(lidos);
}

std::error_code colocar_no_lugar(const std::filesystem::path& origem, const std::filesystem::path& destino) {
    // Primeiro o conteúdo no disco, depois a troca: uma queda entre os dois deixa o destino
    // anterior, nunca um novo sem os dados.
    int erro = descritor::sincronizar(origem);
    if (erro == 0) erro = descritor::substituir(origem, destino);
    return erro != 0 ? descritor::codigo(erro) : std::error_code{};
}

std::error_code colocar_no_lugar(const std::filesystem::path& origem, const std::filesystem::path& destino,
                                 std::chrono::milliseconds espera) {
    const auto limite = std::chrono::steady_clock::now() + espera;
    std::error_code codigo = colocar_no_lugar(origem, destino);
    while (codigo == ErroArquivo::EmUsoPorOutroPrograma && std::chrono::steady_clock::now() < limite) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        codigo = colocar_no_lugar(origem, destino);
    }
    return codigo;
}

std::error_code gravar_arquivo_atomico(const std::filesystem::path& caminho, std::string_view bytes) {
    // O temporário fica na pasta do próprio destino, com nome único pela criação exclusiva.
    const std::filesystem::path pasta = caminho.parent_path();
    std::filesystem::path temporario;
    descritor::Aberto a;
    for (int tentativa = 0; tentativa < 16; ++tentativa) {
        temporario = pasta / nome_temporario();
        a = descritor::criar_novo(temporario);
        if (a.d >= 0 || a.erro != EEXIST) break;
    }
    if (a.d < 0) return descritor::codigo(a.erro);
    int erro = descritor::gravar(a.d, bytes.data(), bytes.size());
    // O fechamento também pode ser o primeiro a contar a falha (disco cheio na rede).
    const int erro_fechar = descritor::fechar(a.d);
    if (erro == 0) erro = erro_fechar;
    const std::error_code codigo = erro != 0 ? descritor::codigo(erro) : colocar_no_lugar(temporario, caminho);
    if (codigo) descritor::remover(temporario);
    return codigo;
}

std::expected<PastaTemporaria, std::error_code> PastaTemporaria::criar_perto_de(const std::filesystem::path& destino) {
    std::error_code codigo;
    std::filesystem::path base = destino.parent_path();
    while (!base.empty() && tipo_no_caminho(base, codigo) != std::filesystem::file_type::directory) {
        const std::filesystem::path acima = base.parent_path();
        if (acima == base) break;
        base = acima;
    }
    const std::filesystem::path pasta = base.empty() ? std::filesystem::path(".") : base;
    apagar_restos(pasta);
    for (int tentativa = 0; tentativa < 16; ++tentativa) {
        std::filesystem::path caminho = pasta / nome_temporario();
        trabalho::apagar_se_interrompido(caminho);
        const int erro = trabalho::criar_pasta(caminho);
        if (erro == 0) {
            const trabalho::Trava trava = trabalho::travar(caminho);
            trabalho::anotar_trava(caminho, trava);
            trabalho::ocultar(caminho);
            return PastaTemporaria(std::move(caminho), trava);
        }
        trabalho::esquecer(caminho);
        if (erro != EEXIST) return std::unexpected(descritor::codigo(erro));
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

PastaTemporaria::PastaTemporaria(PastaTemporaria&& outra) noexcept
    : caminho_(std::move(outra.caminho_)), trava_(outra.trava_) {
    outra.caminho_.clear();
    outra.trava_ = -1;
}

PastaTemporaria::~PastaTemporaria() {
    if (caminho_.empty()) return;
    trabalho::esquecer(caminho_);
    trabalho::soltar(trava_);  // no Windows, a trava não deixaria apagar a pasta
    trabalho::remover_pasta(caminho_);
}

}  // namespace conferix
