#include "sistema/pasta.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "sistema/anel.hpp"
#include "sistema/arquivo.hpp"
#include "sistema/descritor.hpp"
#include "sistema/extensao.hpp"
#include "sistema/memoria.hpp"

namespace conferix {
namespace fs = std::filesystem;

namespace {

// Os membros do .zip, e o erro dele se houver, entram agora na ordem de leitura.
void acrescentar_zip(ListagemPasta& listagem, fs::path caminho, std::string_view extensao) {
    // Até o primeiro .zip a ordem é a dos nomes; daqui em diante é explícita.
    if (listagem.zips.empty()) {
        for (std::size_t i = 0; i < listagem.nomes.size(); ++i)
            listagem.entradas.push_back({EntradaListada::solto, static_cast<std::uint32_t>(i)});
    }
    ZipListado zip{std::move(caminho), {}, {}};
    if (auto aberto = ZipAberto::abrir(zip.caminho)) {
        ListagemZip membros = aberto->listar(extensao);
        zip.membros = std::move(membros.membros);
        zip.erro = membros.erro;
        zip.declarados = membros.declarados;
        zip.encontrados = membros.encontrados;
    } else {
        zip.erro = aberto.error();
    }
    const auto k = static_cast<std::uint32_t>(listagem.zips.size());
    for (std::size_t j = 0; j < zip.membros.size(); ++j) listagem.entradas.push_back({k, static_cast<std::uint32_t>(j)});
    if (zip.erro) listagem.entradas.push_back({k, EntradaListada::o_proprio_zip});
    listagem.zips.push_back(std::move(zip));
}

// Arquivos abertos à frente: no máximo um quarto do limite de descritores do processo, que
// também servem à pasta, à planilha, aos fluxos padrão e às bibliotecas, dividido entre os
// leitores da pasta.
std::size_t janela_a_frente(const OpcoesLeitura& opcoes) {
    const std::size_t por_leitor = descritor::limite_de_abertos() / 4 / std::max<std::size_t>(opcoes.leitores, 1);
    return std::clamp<std::size_t>(opcoes.a_frente, 1, std::max<std::size_t>(por_leitor, 1));
}

std::shared_ptr<const ListagemPasta> so_nomes(const std::vector<fs::path>& nomes) {
    auto listagem = std::make_shared<ListagemPasta>();
    listagem->nomes = NomesPasta(nomes);
    return listagem;
}

class CategoriaPasta : public std::error_category {
public:
    const char* name() const noexcept override { return "pasta"; }
    std::string message(int) const override { return "arquivo maior que 64 MiB: não é uma NF-e"; }
};

}  // namespace

const std::error_category& categoria_pasta() {
    static const CategoriaPasta categoria;
    return categoria;
}

struct OrcamentoBytes::Estado {
    std::mutex mutex;
    std::condition_variable devolvido;
    std::uint64_t livre = 0;
};

OrcamentoBytes::OrcamentoBytes(std::uint64_t total) : estado_(std::make_unique<Estado>()), total_(total) {
    estado_->livre = total;
}

OrcamentoBytes::~OrcamentoBytes() = default;

std::uint64_t OrcamentoBytes::reservar(std::uint64_t bytes) {
    if (bytes <= grande) return 0;
    // O que passa do total espera o orçamento inteiro: sozinho, ele cabe.
    const std::uint64_t parte = std::min(bytes, total_);
    std::unique_lock trava(estado_->mutex);
    estado_->devolvido.wait(trava, [&] { return estado_->livre >= parte; });
    estado_->livre -= parte;
    return parte;
}

void OrcamentoBytes::devolver(std::uint64_t reservado) {
    if (reservado == 0) return;
    {
        const std::lock_guard trava(estado_->mutex);
        estado_->livre += reservado;
    }
    estado_->devolvido.notify_all();
}

void LeitorPasta::reservar(std::uint64_t bytes) {
    if (opcoes_.orcamento) reservado_ = opcoes_.orcamento->reservar(bytes);
}

void LeitorPasta::liberar() {
    if (buffer_.capacity() > OrcamentoBytes::grande) std::string().swap(buffer_);
    if (reservado_ > 0) opcoes_.orcamento->devolver(reservado_);
    reservado_ = 0;
}

namespace {

// Na forma guardada, este caractere abre uma sequência de dígitos: vem o tamanho dela e os
// dígitos de dois em dois (o primeiro nos bits altos). Com tamanho 0, é o próprio caractere,
// que um nome de arquivo pode ter.
constexpr NomesPasta::Caractere marca_digitos = 1;
constexpr std::size_t menor_sequencia = 8;
constexpr std::size_t maior_sequencia = 255;

bool digito(NomesPasta::Caractere c) { return c >= '0' && c <= '9'; }
unsigned sem_sinal(NomesPasta::Caractere c) { return static_cast<std::make_unsigned_t<NomesPasta::Caractere>>(c); }

}  // namespace

void NomesPasta::push_back(const std::filesystem::path& nome) {
    const Texto& texto = nome.native();
    // Um nome de arquivo tem no máximo 255 caracteres em qualquer sistema; o bloco, milhares.
    if (blocos_.empty() || blocos_.back().size() + 2 * texto.size() + 2 > por_bloco) {
        blocos_.emplace_back();
        blocos_.back().reserve(std::max(por_bloco, 2 * texto.size() + 2));
    }
    Texto& bloco = blocos_.back();
    inicios_.push_back(static_cast<std::uint32_t>((blocos_.size() - 1) * por_bloco + bloco.size()));
    for (std::size_t i = 0; i < texto.size();) {
        std::size_t fim = i;
        while (fim < texto.size() && fim - i < maior_sequencia && digito(texto[fim])) ++fim;
        if (fim - i >= menor_sequencia) {
            bloco.push_back(marca_digitos);
            bloco.push_back(static_cast<Caractere>(fim - i));
            for (std::size_t k = i; k < fim; k += 2) {
                const unsigned alto = static_cast<unsigned>(texto[k] - '0');
                const unsigned baixo = k + 1 < fim ? static_cast<unsigned>(texto[k + 1] - '0') : 0;
                bloco.push_back(static_cast<Caractere>(alto << 4 | baixo));
            }
            i = fim;
            continue;
        }
        if (texto[i] == marca_digitos) {
            bloco.push_back(marca_digitos);
            bloco.push_back(Caractere{0});
        } else {
            bloco.push_back(texto[i]);
        }
        ++i;
    }
}

const NomesPasta::Caractere* NomesPasta::nome(std::size_t i, Texto& destino) const {
    const Texto& bloco = blocos_[inicios_[i] / por_bloco];
    const std::size_t inicio = inicios_[i] % por_bloco;
    // O nome vai até o começo do seguinte no mesmo bloco, ou até o fim do bloco.
    const bool seguinte_no_bloco = i + 1 < inicios_.size() && inicios_[i + 1] / por_bloco == inicios_[i] / por_bloco;
    const std::size_t fim = seguinte_no_bloco ? inicios_[i + 1] % por_bloco : bloco.size();
    destino.clear();
    for (std::size_t k = inicio; k < fim;) {
        const Caractere c = bloco[k++];
        if (c != marca_digitos) {
            destino.push_back(c);
            continue;
        }
        const std::size_t digitos = sem_sinal(bloco[k++]);
        if (digitos == 0) {
            destino.push_back(marca_digitos);
            continue;
        }
        for (std::size_t d = 0; d < digitos; d += 2) {
            const unsigned par = sem_sinal(bloco[k++]);
            destino.push_back(static_cast<Caractere>('0' + (par >> 4)));
            if (d + 1 < digitos) destino.push_back(static_cast<Caractere>('0' + (par & 0x0F)));
        }
    }
    return destino.c_str();
}

std::size_t leitores_que_cabem(std::size_t pedidos) {
    const std::size_t nos_descritores =
        std::clamp<std::size_t>(descritor::limite_de_abertos() / 16, 1, std::max<std::size_t>(pedidos, 1));
    return threads_que_cabem_na_memoria(nos_descritores);
}

std::expected<ListagemPasta, std::error_code> listar_pasta(const fs::path& pasta, std::string_view extensao) {
    ListagemPasta listagem;
    const descritor::FimListagem fim = descritor::listar(pasta, [&](const descritor::EntradaDePasta& e) {
        const bool solto = tem_extensao(e.nome, extensao);
        if (!solto && !tem_extensao(e.nome, "zip")) return;
        // Subpastas ficam de fora, também com nome de .xml ou .zip; um link que não leva a
        // nada, também, mas anotado.
        if (e.tipo == fs::file_type::directory) return;
        if (e.link && (e.tipo == fs::file_type::not_found || e.tipo == fs::file_type::none)) {
            listagem.links_quebrados.push_back(e.nome);
            return;
        }
        if (solto) {
            if (!listagem.zips.empty())
                listagem.entradas.push_back({EntradaListada::solto, static_cast<std::uint32_t>(listagem.nomes.size())});
            listagem.nomes.push_back(e.nome);
        } else {
            acrescentar_zip(listagem, pasta / e.nome, extensao);
        }
    });
    if (fim.ao_abrir) {
        std::error_code sem_tipo;
        if (!tem_extensao(pasta, "zip") || tipo_no_caminho(pasta, sem_tipo) == fs::file_type::directory)
            return std::unexpected(fim.ao_abrir);
        acrescentar_zip(listagem, pasta, extensao);
        return listagem;
    }
    listagem.erro = fim.no_meio;
    return listagem;
}

LeitorPasta::LeitorPasta(fs::path pasta, std::vector<fs::path> nomes, OpcoesLeitura opcoes)
    : LeitorPasta(std::move(pasta), so_nomes(nomes), opcoes) {}

LeitorPasta::LeitorPasta(fs::path pasta, ListagemPasta listagem, OpcoesLeitura opcoes)
    : LeitorPasta(std::move(pasta), std::make_shared<const ListagemPasta>(std::move(listagem)), opcoes) {}

LeitorPasta::LeitorPasta(fs::path pasta, std::shared_ptr<const ListagemPasta> listagem, OpcoesLeitura opcoes)
    : pasta_(std::move(pasta)),
      listagem_(std::move(listagem)),
      nomes_(listagem_->nomes),
      opcoes_(opcoes),
      em_uso_(opcoes.estrategia),
      abertos_(janela_a_frente(opcoes)),
      fim_solto_(nomes_.size()) {
    descritor_pasta_ = descritor::abrir_pasta(pasta_);
    const bool lotes = em_uso_ == EstrategiaLeitura::Lotes ||
                       (em_uso_ == EstrategiaLeitura::Automatica && nomes_.size() > 1);
    // O anel abre os arquivos relativos à pasta aberta.
    if (lotes && descritor_pasta_ >= 0) anel_ = AnelLeitura::criar();
    if (anel_) em_uso_ = EstrategiaLeitura::Lotes;
    else if (em_uso_ == EstrategiaLeitura::Lotes) em_uso_ = EstrategiaLeitura::UmAUm;
    else if (em_uso_ == EstrategiaLeitura::Automatica)
        em_uso_ = descritor::ha_aviso_a_frente ? EstrategiaLeitura::AFrente : EstrategiaLeitura::UmAUm;
}

LeitorPasta::~LeitorPasta() {
    liberar();
    fechar_antes(proximo_a_abrir_);
    if (descritor_pasta_ >= 0) descritor::fechar(descritor_pasta_);
}

void LeitorPasta::limitar_ao_trecho(std::size_t primeiro, std::size_t fim) {
    const auto& entradas = listagem_->entradas;
    if (entradas.empty()) {
        fim_solto_ = std::min(fim, nomes_.size());
        return;
    }
    // Os soltos de um trecho têm índices seguidos em `nomes`: o fim é o último deles mais um.
    fim_solto_ = 0;
    for (std::size_t i = std::min(fim, entradas.size()); i > primeiro; --i) {
        if (entradas[i - 1].zip == EntradaListada::solto) {
            fim_solto_ = entradas[i - 1].indice + std::size_t{1};
            break;
        }
    }
}

void LeitorPasta::abrir_ate(std::size_t atual, std::size_t limite) {
    limite = std::min(limite, nomes_.size());
    for (; proximo_a_abrir_ < limite; ++proximo_a_abrir_) {
        const descritor::Aberto a = descritor_pasta_ >= 0
                                        ? descritor::abrir_na_pasta(descritor_pasta_, nomes_[proximo_a_abrir_])
                                        : descritor::abrir_para_ler(pasta_ / nomes_[proximo_a_abrir_]);
        // Sem descritores livres, os de à frente ficam para a sua vez, quando os anteriores
        // já estiverem fechados; só o arquivo da vez fica com o erro.
        if (a.d < 0 && (a.erro == EMFILE || a.erro == ENFILE) && proximo_a_abrir_ > atual) break;
        abertos_[proximo_a_abrir_ % abertos_.size()] = {a.d, a.erro, a.tamanho};
        if (em_uso_ == EstrategiaLeitura::AFrente) descritor::pedir_a_frente(a.d);
    }
}

void LeitorPasta::fechar_antes(std::size_t i) {
    for (; primeiro_aberto_ < i && primeiro_aberto_ < proximo_a_abrir_; ++primeiro_aberto_) {
        Aberto& a = abertos_[primeiro_aberto_ % abertos_.size()];
        if (a.descritor >= 0) descritor::fechar(a.descritor);
        a = Aberto{};
    }
}

// Vazio quando o arquivo fica para o caminho comum.
std::optional<std::string_view> LeitorPasta::ler_do_anel(std::size_t i) {
    if (i < lote_inicio_ || i >= lote_fim_) {
        const auto quantos = static_cast<unsigned>(std::min<std::size_t>(AnelLeitura::por_lote, fim_do_trecho(i) - i));
        lote_inicio_ = i;
        lote_fim_ = i + quantos;
        if (!anel_->ler_lote(descritor_pasta_, nomes_, i, quantos)) {
            anel_.reset();
            em_uso_ = opcoes_.estrategia == EstrategiaLeitura::Automatica && descritor::ha_aviso_a_frente
                          ? EstrategiaLeitura::AFrente
                          : EstrategiaLeitura::UmAUm;
            return std::nullopt;
        }
        // Arquivos soltos fora do cache acontecem sempre (o sistema devolve páginas frias, e
        // em grupos de arquivos vizinhos): esses são lidos um a um. Na automática, três
        // quartos do lote fora dele já é o cache frio: os próximos arquivos vão à frente, e
        // depois deles o anel é tentado de novo (num mês grande o cache frio pode ser só um
        // trecho da pasta; tentar custa um lote que volta na hora).
        if (opcoes_.estrategia == EstrategiaLeitura::Automatica) {
            unsigned fora = 0;
            for (unsigned j = 0; j < quantos; ++j) fora += anel_->fora_do_cache(j);
            if (4 * fora >= 3 * quantos) {
                em_uso_ = EstrategiaLeitura::AFrente;
                volta_ao_anel_ = i + arquivos_antes_de_tentar_o_anel;
                lote_inicio_ = lote_fim_ = 0;
                return std::nullopt;
            }
        }
    }
    const auto j = static_cast<unsigned>(i - lote_inicio_);
    if (anel_->inteiro(j)) return anel_->conteudo(j);
    return std::nullopt;
}

std::expected<std::string_view, std::error_code> LeitorPasta::ler_em(std::size_t i, std::string& destino) {
    if (anel_ && em_uso_ == EstrategiaLeitura::AFrente && i >= volta_ao_anel_) em_uso_ = EstrategiaLeitura::Lotes;
    if (anel_ && em_uso_ == EstrategiaLeitura::Lotes) {
        if (const auto conteudo = ler_do_anel(i)) return *conteudo;
    }
    fechar_antes(i);
    if (i >= proximo_a_abrir_) primeiro_aberto_ = proximo_a_abrir_ = i;  // pulou arquivos: a janela recomeça em i
    abrir_ate(i, std::min(i + (em_uso_ == EstrategiaLeitura::AFrente ? abertos_.size() : 1), fim_do_trecho(i)));
    Aberto& aberto = abertos_[i % abertos_.size()];
    const Aberto a = aberto;
    aberto = Aberto{};
    primeiro_aberto_ = i + 1;
    if (a.descritor < 0) {
        destino.clear();
        return std::unexpected(descritor::codigo(a.erro));
    }
    // Maior que qualquer NF-e: nem é lido.
    if (a.tamanho > limite_arquivo_solto) {
        descritor::fechar(a.descritor);
        destino.clear();
        return std::unexpected(make_error_code(ProblemaPasta::MaiorQueUmaNfe));
    }
    reservar(a.tamanho > 0 ? static_cast<std::uint64_t>(a.tamanho) : 0);
    const std::error_code erro = descritor::ler_ate_o_fim(a.descritor, destino);
    descritor::fechar(a.descritor);
    if (erro) return std::unexpected(erro);
    return std::string_view(destino);
}

fs::path caminho_na_listagem(const fs::path& pasta, const ListagemPasta& listagem, std::size_t i) {
    if (listagem.entradas.empty()) return pasta / listagem.nomes[i];
    const EntradaListada& e = listagem.entradas[i];
    if (e.zip == EntradaListada::solto) return pasta / listagem.nomes[e.indice];
    const ZipListado& zip = listagem.zips[e.zip];
    if (e.indice == EntradaListada::o_proprio_zip) return zip.caminho;
    return caminho_do_membro(zip.caminho, zip.membros[e.indice].nome);
}

std::expected<std::string_view, std::error_code> LeitorPasta::ler_membro(const EntradaListada& e, std::string& destino) {
    destino.clear();
    const ZipListado& zip = listagem_->zips[e.zip];
    if (e.indice == EntradaListada::o_proprio_zip) return std::unexpected(zip.erro);
    if (indice_zip_aberto_ != e.zip) {
        zip_aberto_.reset();
        indice_zip_aberto_ = EntradaListada::solto;
        auto aberto = ZipAberto::abrir(zip.caminho);
        if (!aberto) return std::unexpected(aberto.error());
        zip_aberto_ = std::move(*aberto);
        indice_zip_aberto_ = e.zip;
    }
    reservar(zip.membros[e.indice].tamanho);
    if (const std::error_code erro = zip_aberto_->ler(zip.membros[e.indice], destino)) return std::unexpected(erro);
    return std::string_view(destino);
}

std::expected<std::string_view, std::error_code> LeitorPasta::ler_item(std::size_t i, std::string& destino) {
    liberar();
    if (listagem_->entradas.empty()) return ler_em(i, destino);
    const EntradaListada& e = listagem_->entradas[i];
    if (e.zip == EntradaListada::solto) return ler_em(e.indice, destino);
    return ler_membro(e, destino);
}

std::expected<std::string_view, std::error_code> LeitorPasta::ler(std::size_t i) { return ler_item(i, buffer_); }

std::error_code LeitorPasta::ler(std::size_t i, std::string& destino) {
    const auto conteudo = ler_item(i, destino);
    if (!conteudo) return conteudo.error();
    if (conteudo->data() != destino.data()) destino.assign(*conteudo);  // veio do anel
    return {};
}

}  // namespace conferix
