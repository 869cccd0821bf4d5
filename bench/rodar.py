#!/usr/bin/env python3
"""Benchmark do conferix: piso de leitura, pugixml, conciliar e auditar, lado a lado.

    python3 bench/rodar.py        (ou: make bench)

Instala o libpugixml-dev se faltar, compila o conferix e o gerador do mês (gerar_mes) em
Release (build-release/) e os programas de medição (bench/ -> build-bench/), gera os meses
fora da árvore do projeto se ainda não existirem e mede tudo numa só rodada. Só a biblioteca
padrão do Python.

Casos:
    mês de 20 000 NF-e   piso, pugixml, conciliar e auditar com as threads padrão e com uma
                         (CONFERIX_THREADS=1), o conciliar de uma thread com o mês num .zip
                         só, só a análise com os arquivos já na memória (ler_nfe, pugixml
                         parse_minimal e um laço de memchr('<'), em GB/s) e o conciliar com
                         o cache frio
    mês de 200 000 NF-e  piso, conciliar e auditar (uns 3 GB; gerado uma vez e guardado)
    mês de achados       auditar com 1 100 000 achados do Bloco A (110 000 NF-e de 10 itens
                         sem o grupo IBSCBS): memória de pico e planilha completa

Os casos de uma thread e os de leitura (piso, pugixml) rodam presos a um núcleo; os de
threads padrão, soltos em todos. Cada mês fica numa pasta própria dentro de CONFERIX_CORPUS.
Cada rodada quente de um caso que lê do disco vem logo depois de ler os arquivos dele (a
máquina tira do cache as páginas paradas há um minuto).

Variáveis de ambiente (todas opcionais):
    CONFERIX_CORPUS               pasta dos meses gerados (padrão /tmp/conferix-corpus)
    CONFERIX_BENCH_NFE            NF-e do mês principal (padrão 20000)
    CONFERIX_BENCH_GRANDE         NF-e do mês grande (padrão 200000; 0 desliga o caso)
    CONFERIX_BENCH_ACHADOS        NF-e de 10 itens do mês de achados (padrão 110000, ou seja,
                                  1 100 000 achados; 0 desliga o caso)
    CONFERIX_BENCH_SEMENTE        semente do gerador (padrão 20260901)
    CONFERIX_BENCH_RODADAS        rodadas medidas por caso no mês principal (padrão 5; vale a
                                  mediana)
    CONFERIX_BENCH_RODADAS_GRANDE rodadas medidas por caso no mês grande (padrão 3)
    CONFERIX_BENCH_FRIAS          rodadas frias por caso (padrão 3)
    CONFERIX_BENCH_DESPEJO        auto | fadvise | drop_caches (padrão auto: fadvise, e
                                  drop_caches só se o fadvise não esvaziar o cache)
    CONFERIX_BENCH_JOBS           processos de compilação (padrão 2)
    CONFERIX_BIN                  executável medido (padrão build-release/cli/conferix)
    CONFERIX_BENCH_NUCLEO         núcleo dos casos presos (padrão: o mais rápido numa
                                  calibração; "todos" deixa o escalonador escolher)

Saída: 0 quando todas as metas foram medidas e passaram; 1 quando alguma falhou, não pôde
ser medida (subcomando ainda indisponível) ou um programa deu erro.
"""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from html import unescape
from pathlib import Path

RAIZ = Path(__file__).resolve().parent.parent
BUILD_PRODUTO = RAIZ / "build-release"
BUILD_BENCH = RAIZ / "build-bench"

# Metas. As razões são da mediana ao piso medido na mesma rodada (o piso sempre numa thread).
# Numa máquina em que ler um arquivo custa um terço do que custava e analisar custa o mesmo, a
# análise é o que se espera: as razões ao piso ficam maiores que as de antes.
META_CONCILIAR_PISO = 1.3      # threads padrão
META_AUDITAR_PISO = 1.6
META_CONCILIAR_PISO_1 = 2.2    # uma thread
META_AUDITAR_PISO_1 = 2.7
META_CONCILIAR_PUGIXML = 0.70  # uma thread, contra o pugixml parse_minimal, também numa
META_ZIP_1 = 1.6               # o mês num .zip só, uma thread, contra a pasta solta
META_ANALISE_GBS = 1.7         # só o ler_nfe, com o mês já na memória
META_AUDITAR_RSS_MB = 100.0
META_FRIO = 1.2
META_RSS_GRANDE_MB = 100.0
META_RSS_ACHADOS_MB = 300.0
# Tempo de CPU por NF-e do auditar no mês grande sobre o do principal: o tempo de CPU quase
# não sente os outros processos da máquina, que mudam o de parede em até 2× de um minuto para
# o outro; um custo que cresça com o tamanho do mês (busca linear, memória que não para de
# subir) passa de 5% com folga.
META_CPU_POR_NFE = 1.05

ITENS_POR_NFE_ACHADOS = 10
LINHAS_ANTES_DOS_ACHADOS = 3   # título, linha vazia e cabeçalho
ABA_BLOCO_A = re.compile(r"Bloco A( \(\d+\))?")

INDISPONIVEL = "ainda não está disponível"


def env_int(nome, padrao, minimo=1):
    texto = os.environ.get(nome, "")
    if not texto:
        return padrao
    try:
        valor = int(texto)
    except ValueError:
        sys.exit(f"erro: {nome}={texto!r} não é um número inteiro")
    if valor < minimo:
        sys.exit(f"erro: {nome} precisa ser pelo menos {minimo}")
    return valor


def etapa(texto):
    print(f"== {texto}", flush=True)


def ambiente_sem_make():
    # Chamado pelo make, o cmake --build herdaria o MAKEFLAGS e encheria a tela de
    # "Entering directory".
    return {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}


def rodar_visivel(cmd, **kw):
    """Comando de preparo (apt, cmake, gerador): a saída passa direto; erro encerra."""
    kw.setdefault("env", ambiente_sem_make())
    r = subprocess.run(cmd, **kw)
    if r.returncode != 0:
        sys.exit(f"erro: {' '.join(str(c) for c in cmd)} terminou com status {r.returncode}")


def milhar(n):
    return f"{n:,}".replace(",", " ")


# ---------------------------------------------------------------- preparo

def instalar_pugixml():
    # Mesmo critério do ferramentas/instalar-dependencias.sh: só o que falta, sudo só sem root.
    if shutil.which("dpkg-query") is None:
        print("aviso: sem dpkg-query; supondo o pugixml já instalado")
        return
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "libpugixml-dev"],
                       capture_output=True, text=True)
    if "install ok installed" in r.stdout:
        return
    etapa("instalando libpugixml-dev (só para o benchmark)")
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    ambiente = dict(ambiente_sem_make(), DEBIAN_FRONTEND="noninteractive")
    rodar_visivel(sudo + ["apt-get", "update", "-qq"], env=ambiente)
    rodar_visivel(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends", "libpugixml-dev"],
                  env=ambiente)


def compilar(jobs):
    etapa("compilando o conferix e o gerador do mês (Release) em build-release/")
    rodar_visivel(["cmake", "-S", str(RAIZ), "-B", str(BUILD_PRODUTO), "-DCMAKE_BUILD_TYPE=Release"],
                  stdout=subprocess.DEVNULL)
    # Só os executáveis: os testes não entram na medição.
    rodar_visivel(["cmake", "--build", str(BUILD_PRODUTO), "-j", str(jobs), "--target", "conferix", "gerar_mes", "ler_mes"])
    etapa("compilando os programas de medição em build-bench/")
    rodar_visivel(["cmake", "-S", str(RAIZ / "bench"), "-B", str(BUILD_BENCH), "-DCMAKE_BUILD_TYPE=Release"],
                  stdout=subprocess.DEVNULL)
    rodar_visivel(["cmake", "--build", str(BUILD_BENCH), "-j", str(jobs)])


class Mes:
    """Um mês gerado: a pasta de XML, a EFD e o manifesto com os tamanhos e as somas."""

    def __init__(self, pasta, manifesto):
        self.pasta, self.manifesto = pasta, manifesto
        self.xml, self.efd = pasta / "xml", pasta / "efd.txt"
        self.nfe = manifesto["xml"]["arquivos"]

    def descricao(self):
        x, e = self.manifesto["xml"], self.manifesto["efd"]
        return (f"{self.pasta}: {milhar(self.nfe)} NF-e, {x['bytes'] / 1e6:.0f} MB de XML "
                f"(média {x['media'] / 1000:.1f} KB), EFD {e['bytes'] / 1e6:.1f} MB; "
                f"gerado em {self.manifesto['segundos']:.1f} s")


def preparar_mes(base, nome, nfe, semente, extras=()):
    """Gera o mês em base/nome, se ainda não estiver lá com os mesmos parâmetros."""
    pasta = (base / nome).resolve()
    if pasta == RAIZ or RAIZ in pasta.parents:
        sys.exit(f"erro: o mês ({pasta}) precisa ficar fora da árvore do projeto")
    etapa(f"mês de {milhar(nfe)} NF-e em {pasta}")
    rodar_visivel([str(BUILD_PRODUTO / "bench" / "gerador" / "gerar_mes"), "--saida", str(pasta), "--nfe", str(nfe),
                   "--semente", str(semente), "--se-faltar", *extras])
    return Mes(pasta, json.loads((pasta / "manifest.json").read_text()))


def preparar_zip(mes):
    """O mês num .zip só (deflate nível 6, os membros em ordem de nome), numa pasta só dele;
    feito uma vez e guardado ao lado do mês. O gerador não apaga esta pasta quando refaz o
    mês: um .zip mais velho que o manifesto é de um mês anterior e é refeito."""
    pasta = mes.pasta / "xml-zip"
    destino = pasta / "notas.zip"
    if destino.is_file() and destino.stat().st_mtime >= (mes.pasta / "manifest.json").stat().st_mtime:
        return pasta
    etapa(f"o mês num .zip só: {destino}")
    pasta.mkdir(exist_ok=True)
    provisorio = pasta / "notas.zip.parcial"
    with zipfile.ZipFile(provisorio, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for arquivo in sorted(mes.xml.iterdir()):
            z.write(arquivo, arquivo.name)
    provisorio.rename(destino)
    return pasta


# ---------------------------------------------------------------- medição

class Medida:
    def __init__(self, status, segundos, cpu, rss_kb):
        self.status, self.segundos, self.cpu, self.rss_kb = status, segundos, cpu, rss_kb


def medir(cmd, nucleo, ambiente, saida="/dev/null", erros="/dev/null"):
    # Afinidade só no filho: o medir e o programa medido a herdam.
    todos = os.sched_getaffinity(0) if hasattr(os, "sched_getaffinity") else None
    conjunto = {nucleo} if nucleo is not None else todos
    r = subprocess.run([str(BUILD_BENCH / "medir"), "--saida", saida, "--erros", erros, "--"] + cmd,
                       capture_output=True, text=True, env=ambiente,
                       preexec_fn=(lambda: os.sched_setaffinity(0, conjunto)) if conjunto else None)
    if r.returncode != 0:
        sys.exit(f"erro: medir falhou: {r.stderr.strip()}")
    campos = dict(p.split("=", 1) for p in r.stdout.split())
    return Medida(int(campos["status"]), float(campos["segundos"]), float(campos["cpu"]), int(campos["rss_kb"]))


def ambiente_threads(threads):
    """Ambiente do programa medido: sem CONFERIX_THREADS (padrão: um por núcleo) ou com ele."""
    ambiente = ambiente_sem_make()
    ambiente.pop("CONFERIX_THREADS", None)
    if threads is not None:
        ambiente["CONFERIX_THREADS"] = str(threads)
    return ambiente


def ler_para_o_cache(caminhos):
    """Lê os arquivos logo antes de uma rodada quente: a máquina tira do cache as páginas
    paradas há cerca de um minuto, e um caso quente não pode depender de quando rodou."""
    r = subprocess.run([str(BUILD_BENCH / "cache_corpus"), "aquecer", *map(str, caminhos)],
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"erro: cache_corpus aquecer falhou: {r.stderr.strip()}")


class Caso:
    """Um programa medido. `validar` olha a rodada de aquecimento e devolve None quando está
    tudo certo, ou o motivo de o caso não entrar na medição. `nucleo` None: solto em todos.
    `dados`: o que o caso lê do disco, lido antes de cada rodada quente. `tempo_proprio`: o
    programa mede a parte que importa e dá segundos= e cpu= na saída (a análise, sem a leitura
    dos arquivos para a memória), que tomam o lugar dos do processo inteiro."""

    def __init__(self, nome, rotulo, cmd, validar, nucleo, threads=None, status_aceitos=(0,), antes=None,
                 dados=(), tempo_proprio=False):
        self.nome, self.rotulo, self.cmd, self.validar = nome, rotulo, cmd, validar
        self.nucleo, self.ambiente = nucleo, ambiente_threads(threads)
        self.status_aceitos = status_aceitos
        self.antes = antes or (lambda: None)
        self.dados, self.tempo_proprio = list(dados), tempo_proprio
        self.tmp = None
        self.bytes = None           # dos casos de tempo próprio: o que foi analisado
        self.motivo = None          # preenchido quando o caso fica de fora
        self.resumo = None          # o mesmo, curto, para a lista de metas
        self.status = None
        self.aquecimento = None
        self.quentes, self.frias = [], []

    def _medir(self, frio, saida="/dev/null", erros="/dev/null"):
        if not frio and self.dados:
            ler_para_o_cache(self.dados)
        if self.tempo_proprio and saida == "/dev/null":
            saida = str(self.tmp / f"{self.nome}.rodada")
        m = medir(self.cmd, self.nucleo, self.ambiente, saida, erros)
        if self.tempo_proprio:
            c = campos_linha(Path(saida).read_text(errors="replace"))
            if "segundos" in c and "cpu" in c:
                m.segundos, m.cpu = float(c["segundos"]), float(c["cpu"])
                self.bytes = int(c.get("bytes", 0))
        return m

    def aquecer(self, tmp):
        self.tmp = tmp
        saida, erros = str(tmp / f"{self.nome}.out"), str(tmp / f"{self.nome}.err")
        self.antes()
        m = self._medir(False, saida, erros)
        self.aquecimento = m
        texto_saida = Path(saida).read_text(errors="replace")
        texto_erros = Path(erros).read_text(errors="replace")
        if INDISPONIVEL in texto_saida or INDISPONIVEL in texto_erros:
            linha = next((l for l in (texto_erros + texto_saida).splitlines() if INDISPONIVEL in l), "")
            self.resumo = "indisponível"
            self.motivo = f"indisponível (status {m.status}: \"{linha.strip()}\")"
            return
        if m.status not in self.status_aceitos:
            primeira = (texto_erros.strip().splitlines() or ["sem mensagem"])[0]
            self.motivo = f"falhou com status {m.status} em {m.segundos:.1f} s: {primeira}"
            self.resumo = f"falhou (status {m.status})"
            return
        self.motivo = self.validar(texto_saida)
        if self.motivo:
            self.resumo = self.motivo.split(" (")[0]
        self.status = m.status

    def medir(self, frio=False):
        self.antes()
        m = self._medir(frio)
        if m.status != self.status:
            sys.exit(f"erro: {self.nome} terminou com status {m.status} (no aquecimento: {self.status})")
        (self.frias if frio else self.quentes).append(m)

    def mediana(self, frio=False):
        ms = self.frias if frio else self.quentes
        return statistics.median(m.segundos for m in ms) if ms else None

    def mediana_cpu(self, frio=False):
        ms = self.frias if frio else self.quentes
        return statistics.median(m.cpu for m in ms) if ms else None

    def minimo(self, frio=False):
        ms = self.frias if frio else self.quentes
        return min(m.segundos for m in ms) if ms else None

    def gbs(self, cpu=False):
        """GB/s do que o caso de tempo próprio analisou, pela mediana."""
        t = self.mediana_cpu() if cpu else self.mediana()
        return self.bytes / t / 1e9 if self.bytes and t else None

    def rss_mb(self):
        """Pico de todas as rodadas, inclusive o aquecimento (mesmo que tenha falhado)."""
        ms = self.quentes + self.frias + ([self.aquecimento] if self.aquecimento else [])
        return max(m.rss_kb for m in ms) * 1024 / 1e6 if ms else None


def campos_linha(texto):
    linha = texto.strip().splitlines()[-1] if texto.strip() else ""
    return dict(p.split("=", 1) for p in linha.split() if "=" in p)


def validar_piso(mes):
    esperado_arquivos = mes.manifesto["xml"]["arquivos"] + 1
    esperado_bytes = mes.manifesto["xml"]["bytes"] + mes.manifesto["efd"]["bytes"]

    def validar(texto):
        c = campos_linha(texto)
        if c.get("arquivos") != str(esperado_arquivos) or c.get("bytes") != str(esperado_bytes):
            return (f"leu arquivos={c.get('arquivos')} bytes={c.get('bytes')}, esperado "
                    f"{esperado_arquivos} e {esperado_bytes}")
        return None
    return validar


def validar_pugixml(mes):
    x = mes.manifesto["xml"]
    esperado = {"itens": str(x["itens"]), "vnf_centavos": str(x["vnf_centavos"]), "hash": x["hash"],
                "falhas": "0"}

    def validar(texto):
        c = campos_linha(texto)
        errados = [f"{k}={c.get(k)} (manifesto: {v})" for k, v in esperado.items() if c.get(k) != v]
        return "soma de conferência diferente: " + ", ".join(errados) if errados else None
    return validar


def validar_ler_mes(mes):
    x = mes.manifesto["xml"]
    esperado = {"nfe": str(x["arquivos"]), "itens": str(x["itens"]), "bytes": str(x["bytes"]), "falhas": "0"}

    def validar(texto):
        c = campos_linha(texto)
        errados = [f"{k}={c.get(k)} (manifesto: {v})" for k, v in esperado.items() if c.get(k) != v]
        return "contas diferentes do manifesto: " + ", ".join(errados) if errados else None
    return validar


def validar_memchr(mes):
    def validar(texto):
        c = campos_linha(texto)
        if c.get("bytes") != str(mes.manifesto["xml"]["bytes"]):
            return f"leu bytes={c.get('bytes')}, esperado {mes.manifesto['xml']['bytes']}"
        return None
    return validar


def validar_saida_nao_vazia(texto):
    # O conciliar sempre imprime o relatório; saída vazia é o executável ainda sem o subcomando.
    return None if texto.strip() else "indisponível (terminou sem saída nenhuma)"


def validar_planilha(caminho):
    def validar(_texto):
        if not caminho.is_file() or caminho.stat().st_size == 0:
            return "indisponível (não gravou a planilha)"
        return None
    return validar


def linhas_de_achados(planilha, padrao_aba):
    """{aba: linhas de achados} das abas cujo nome casa com o padrão, na ordem do livro.

    Lê o XML de cada aba aos pedaços, direto do zip, contando as linhas depois do cabeçalho:
    nada da planilha inteira fica na memória (o openpyxl levaria minutos para 1 milhão de
    linhas)."""
    with zipfile.ZipFile(planilha) as z:
        livro = z.read("xl/workbook.xml").decode()
        relacoes = z.read("xl/_rels/workbook.xml.rels").decode()
        alvos = {}
        for rel in re.findall(r"<Relationship\b[^>]*>", relacoes):
            ident, alvo = re.search(r'\bId="([^"]+)"', rel), re.search(r'\bTarget="([^"]+)"', rel)
            if ident and alvo:
                alvos[ident.group(1)] = alvo.group(1).lstrip("/").removeprefix("xl/")
        contagem = {}
        for aba in re.findall(r"<sheet\b[^>]*>", livro):
            nome = unescape(re.search(r'\bname="([^"]*)"', aba).group(1))
            if not padrao_aba.fullmatch(nome):
                continue
            rid = re.search(r'\br:id="([^"]+)"', aba).group(1)
            linhas, resto = 0, b""
            with z.open("xl/" + alvos[rid]) as f:
                while pedaco := f.read(1 << 20):
                    texto = resto + pedaco
                    # Até o último "<": nenhum <row r="…"> fica partido entre dois pedaços.
                    corte = texto.rfind(b"<")
                    texto, resto = texto[:corte], texto[corte:]
                    linhas += sum(1 for n in re.findall(rb'<row r="(\d+)"', texto)
                                  if int(n) > LINHAS_ANTES_DOS_ACHADOS)
                linhas += sum(1 for n in re.findall(rb'<row r="(\d+)"', resto) if int(n) > LINHAS_ANTES_DOS_ACHADOS)
            contagem[nome] = linhas
        return contagem


def validar_achados(planilha, esperados, relato):
    """Planilha completa: cada achado numa linha de uma aba do Bloco A."""
    def validar(_texto):
        if not planilha.is_file():
            return "indisponível (não gravou a planilha)"
        inicio = time.perf_counter()
        contagem = linhas_de_achados(planilha, ABA_BLOCO_A)
        total = sum(contagem.values())
        relato["abas"] = contagem
        relato["total"] = total
        relato["segundos"] = time.perf_counter() - inicio
        if total != esperados:
            return f"planilha incompleta: {milhar(total)} achados no Bloco A, esperados {milhar(esperados)}"
        return None
    return validar


# ---------------------------------------------------------------- cache frio

def residencia(pasta):
    r = subprocess.run([str(BUILD_BENCH / "cache_corpus"), "residente", str(pasta)],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return None
    c = campos_linha(r.stdout)
    return int(c["residentes"]) / max(1, int(c["paginas"]))


def despejar_fadvise(pasta):
    r = subprocess.run([str(BUILD_BENCH / "cache_corpus"), "despejar", str(pasta)],
                       capture_output=True, text=True)
    return r.returncode == 0


def despejar_drop_caches(_pasta):
    # Esvazia o cache de páginas da máquina inteira: só com root e /proc/sys gravável.
    try:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("1\n")
        return True
    except OSError:
        return False


METODOS = {"fadvise": despejar_fadvise, "drop_caches": despejar_drop_caches}


def escolher_despejo(pasta, pedido):
    """Devolve (nome, função, relato). Um método só vale se, depois dele, quase nada do
    mês continuar em cache (conferido com mincore)."""
    ordem = ["fadvise", "drop_caches"] if pedido == "auto" else [pedido]
    relatos = []
    for nome in ordem:
        if not METODOS[nome](pasta):
            relatos.append(f"{nome}: não permitido aqui")
            continue
        fracao = residencia(pasta)
        if fracao is None:
            relatos.append(f"{nome}: não deu para conferir o cache (mincore)")
            continue
        relatos.append(f"{nome}: {fracao * 100:.1f}% do mês em cache depois do despejo")
        if fracao < 0.05:
            return nome, METODOS[nome], "; ".join(relatos)
    return None, None, "; ".join(relatos)


# ---------------------------------------------------------------- núcleo

def calibrar(nucleo):
    """Segundos de um laço de CPU fixo, preso ao núcleo dado (o menor de três)."""
    os.sched_setaffinity(0, {nucleo})
    tempos = []
    for _ in range(3):
        inicio = time.perf_counter()
        soma = 0
        for k in range(300000):
            soma = (soma * 31 + k) & 0xFFFFFFFF
        tempos.append(time.perf_counter() - inicio)
    return min(tempos)


def escolher_nucleo():
    """O núcleo dos casos presos (piso, pugixml e os de uma thread), o mesmo para todos.

    Numa máquina virtual os núcleos não valem o mesmo: um vizinho no mesmo núcleo físico
    deixa um deles bem mais lento, e o trabalho de CPU sofre mais que o de chamadas ao
    sistema. Sem prender, cada caso cai num núcleo e as razões viram sorteio. Os casos de
    threads padrão ficam soltos: prendê-los a um núcleo anularia as threads."""
    pedido = os.environ.get("CONFERIX_BENCH_NUCLEO", "")
    if not hasattr(os, "sched_setaffinity"):
        return None, "sem afinidade de núcleo neste sistema"
    disponiveis = sorted(os.sched_getaffinity(0))
    if pedido == "todos":
        return None, "casos soltos entre os núcleos (CONFERIX_BENCH_NUCLEO=todos)"
    if pedido:
        try:
            nucleo = int(pedido)
        except ValueError:
            sys.exit(f"erro: CONFERIX_BENCH_NUCLEO={pedido!r} não é um núcleo")
        if nucleo not in disponiveis:
            sys.exit(f"erro: núcleo {nucleo} fora dos disponíveis {disponiveis}")
        return nucleo, f"núcleo {nucleo} (CONFERIX_BENCH_NUCLEO)"
    tempos = {n: calibrar(n) for n in disponiveis}
    os.sched_setaffinity(0, set(disponiveis))
    nucleo = min(tempos, key=tempos.get)
    detalhe = ", ".join(f"{n}: {t * 1000:.0f} ms" for n, t in sorted(tempos.items()))
    return nucleo, f"núcleo {nucleo}, o mais rápido na calibração ({detalhe})"


def carga():
    try:
        return os.getloadavg()
    except OSError:
        return None


# ---------------------------------------------------------------- relatório

def fmt_s(v):
    return f"{v:.3f}" if v is not None else "—"


def fmt_x(v):
    return f"{v:.2f}×" if v is not None else "—"


def razao(a, b):
    return a / b if a is not None and b else None


def tabela(titulo, casos, piso, pug=None, frio=False):
    print(titulo)
    cab = (f"{'caso':<30}{'mediana s':>10}{'mín s':>8}{'× piso':>8}{'× pugixml':>10}"
           f"{'CPU s':>8}{'CPU × piso':>11}{'RSS MB':>8}")
    print(cab)
    print("-" * len(cab))
    base, base_cpu = piso.mediana(frio), piso.mediana_cpu(frio)
    ref_pug = pug.mediana() if pug else None
    for caso, com_pug in casos:
        rotulo = caso.rotulo + (", cache frio" if frio else "")
        if caso.motivo:
            print(f"{rotulo:<30}  {caso.motivo}")
            continue
        med = caso.mediana(frio)
        if med is None:
            print(f"{rotulo:<30}  sem rodadas frias" if frio else f"{rotulo:<30}  sem rodadas")
            continue
        rp = fmt_x(razao(med, ref_pug)) if com_pug else ""
        rss = "" if frio else f"{caso.rss_mb():.1f}"
        cpu = caso.mediana_cpu(frio)
        print(f"{rotulo:<30}{fmt_s(med):>10}{fmt_s(caso.minimo(frio)):>8}{fmt_x(razao(med, base)):>8}{rp:>10}"
              f"{fmt_s(cpu):>8}{fmt_x(razao(cpu, base_cpu)):>11}{rss:>8}")
    print()


def main():
    base = Path(os.environ.get("CONFERIX_CORPUS") or "/tmp/conferix-corpus")
    quantidade = env_int("CONFERIX_BENCH_NFE", 20000)
    grande = env_int("CONFERIX_BENCH_GRANDE", 200000, minimo=0)
    achados = env_int("CONFERIX_BENCH_ACHADOS", 110000, minimo=0)
    semente = env_int("CONFERIX_BENCH_SEMENTE", 20260901)
    rodadas = env_int("CONFERIX_BENCH_RODADAS", 5)
    rodadas_grande = env_int("CONFERIX_BENCH_RODADAS_GRANDE", 3)
    frias = env_int("CONFERIX_BENCH_FRIAS", 3)
    jobs = env_int("CONFERIX_BENCH_JOBS", 2)
    despejo = os.environ.get("CONFERIX_BENCH_DESPEJO") or "auto"
    if despejo != "auto" and despejo not in METODOS:
        sys.exit(f"erro: CONFERIX_BENCH_DESPEJO={despejo!r}: use auto, fadvise ou drop_caches")

    instalar_pugixml()
    compilar(jobs)
    mes = preparar_mes(base, f"nfe-{quantidade}-s{semente}", quantidade, semente)
    mes_grande = preparar_mes(base, f"nfe-{grande}-s{semente}", grande, semente) if grande else None
    mes_achados = (preparar_mes(base, f"achados-{achados}x{ITENS_POR_NFE_ACHADOS}-s{semente}", achados, semente,
                                ["--itens", str(ITENS_POR_NFE_ACHADOS), "--sem-ibscbs"]) if achados else None)
    conferix = os.environ.get("CONFERIX_BIN") or str(BUILD_PRODUTO / "cli" / "conferix")

    nucleo, relato_nucleo = escolher_nucleo()
    etapa(f"afinidade: {relato_nucleo}")

    tmp = Path(tempfile.mkdtemp(prefix="conferix-bench-"))
    try:
        def casos_do_mes(m, sufixo, completos):
            xml, efd = str(m.xml), str(m.efd)
            planilha = tmp / f"rel{sufixo}.xlsx"
            dados = [m.xml, m.efd]
            piso = Caso("piso" + sufixo, "piso (listar e ler)", [str(BUILD_BENCH / "piso"), xml, efd],
                        validar_piso(m), nucleo, dados=dados)
            # 1 é o status de uma execução que achou erros: resultado, não falha.
            conciliar = Caso("conciliar" + sufixo, "conciliar", [conferix, "conciliar", "--xmls", xml, "--efd", efd],
                             validar_saida_nao_vazia, None, status_aceitos=(0, 1), dados=dados)
            auditar = Caso("auditar" + sufixo, "auditar (com a planilha)",
                           [conferix, "auditar", "--xmls", xml, "--efd", efd, "--saida", str(planilha)],
                           validar_planilha(planilha), None, status_aceitos=(0, 1),
                           antes=lambda: planilha.unlink(missing_ok=True), dados=dados)
            if not completos:
                return piso, conciliar, auditar
            pug = Caso("pugixml" + sufixo, "pugixml parse_default", [str(BUILD_BENCH / "pugixml_dom"), xml, efd],
                       validar_pugixml(m), nucleo, dados=dados)
            pug_min = Caso("pugixml_minimo" + sufixo, "pugixml parse_minimal",
                           [str(BUILD_BENCH / "pugixml_dom"), "--minimo", xml, efd], validar_pugixml(m), nucleo,
                           dados=dados)
            planilha_1 = tmp / f"rel{sufixo}-1.xlsx"
            conciliar_1 = Caso("conciliar_1" + sufixo, "conciliar, 1 thread",
                               [conferix, "conciliar", "--xmls", xml, "--efd", efd], validar_saida_nao_vazia,
                               nucleo, threads=1, status_aceitos=(0, 1), dados=dados)
            auditar_1 = Caso("auditar_1" + sufixo, "auditar, 1 thread",
                             [conferix, "auditar", "--xmls", xml, "--efd", efd, "--saida", str(planilha_1)],
                             validar_planilha(planilha_1), nucleo, threads=1, status_aceitos=(0, 1),
                             antes=lambda: planilha_1.unlink(missing_ok=True), dados=dados)
            pasta_zip = preparar_zip(m)
            conciliar_zip_1 = Caso("conciliar_zip_1" + sufixo, "conciliar .zip, 1 thread",
                                   [conferix, "conciliar", "--xmls", str(pasta_zip), "--efd", efd],
                                   validar_saida_nao_vazia, nucleo, threads=1, status_aceitos=(0, 1),
                                   dados=[pasta_zip, m.efd])
            # Só a análise, com o mês já na memória (a leitura fica fora da conta).
            analise = [
                Caso("ler_nfe" + sufixo, "ler_nfe", [str(BUILD_PRODUTO / "bench" / "analisador" / "ler_mes"), xml],
                     validar_ler_mes(m), nucleo, tempo_proprio=True),
                Caso("pugixml_memoria" + sufixo, "pugixml parse_minimal",
                     [str(BUILD_BENCH / "pugixml_dom"), "--memoria", "--minimo", xml], validar_pugixml(m), nucleo,
                     tempo_proprio=True),
                Caso("memchr" + sufixo, "laço de memchr('<')", [str(BUILD_BENCH / "pugixml_dom"), "--memchr", xml],
                     validar_memchr(m), nucleo, tempo_proprio=True),
            ]
            return piso, pug, pug_min, conciliar, auditar, conciliar_1, auditar_1, conciliar_zip_1, analise

        def aquecer_e_medir(titulo, casos, n_rodadas):
            etapa(f"{titulo}: aquecendo")
            for caso in casos:
                caso.aquecer(tmp)
                print(f"   {caso.rotulo}: {caso.motivo or 'ok'}", flush=True)
            if casos[0].motivo:
                sys.exit(f"erro: o piso não leu o mês: {casos[0].motivo}")
            medidos = [c for c in casos if c.motivo is None]
            etapa(f"{titulo}: {n_rodadas} rodadas quentes, casos alternados")
            for _ in range(n_rodadas):
                for caso in medidos:
                    caso.medir()

        carga_inicio = carga()
        piso, pug, pug_min, conciliar, auditar, conciliar_1, auditar_1, conciliar_zip_1, analise = \
            casos_do_mes(mes, "", True)
        aquecer_e_medir(f"{milhar(mes.nfe)} NF-e", [piso, pug, pug_min, conciliar, auditar, conciliar_1, auditar_1,
                                                    conciliar_zip_1, *analise], rodadas)

        etapa("cache frio")
        nome_despejo, despejar, relato = escolher_despejo(mes.pasta, despejo)
        print(f"   {relato}", flush=True)
        frios = [c for c in (piso, conciliar) if c.motivo is None]
        if despejar:
            etapa(f"{frias} rodadas frias (despejo por {nome_despejo} antes de cada uma)")
            for _ in range(frias):
                for caso in frios:
                    despejar(mes.pasta)
                    caso.medir(frio=True)

        piso_g = conciliar_g = auditar_g = None
        if mes_grande:
            piso_g, conciliar_g, auditar_g = casos_do_mes(mes_grande, "_grande", False)
            aquecer_e_medir(f"{milhar(mes_grande.nfe)} NF-e", [piso_g, conciliar_g, auditar_g], rodadas_grande)

        auditar_a = None
        relato_achados = {}
        if mes_achados:
            esperados = mes_achados.manifesto["xml"]["itens_sem_ibscbs"]
            planilha_a = tmp / "rel-achados.xlsx"
            auditar_a = Caso("auditar_achados", f"auditar, {milhar(esperados)} achados",
                             [conferix, "auditar", "--xmls", str(mes_achados.xml), "--efd", str(mes_achados.efd),
                              "--saida", str(planilha_a)],
                             validar_achados(planilha_a, esperados, relato_achados), None, status_aceitos=(0, 1),
                             antes=lambda: planilha_a.unlink(missing_ok=True))
            # Uma execução só, a do aquecimento: leva minutos e não tem meta de tempo.
            etapa(f"{milhar(mes_achados.nfe)} NF-e com {milhar(esperados)} achados: uma execução do auditar")
            auditar_a.aquecer(tmp)
            print(f"   {auditar_a.rotulo}: {auditar_a.motivo or 'ok'}", flush=True)
        carga_fim = carga()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    # ---------------- tabelas
    print()
    for m in (mes, mes_grande, mes_achados):
        if m:
            print(f"mês {m.descricao()}")
    print(f"máquina: {os.cpu_count()} núcleos; carga média {carga_inicio[0]:.2f} no início, "
          f"{carga_fim[0]:.2f} no fim" if carga_inicio and carga_fim else f"máquina: {os.cpu_count()} núcleos")
    print(f"núcleo: {relato_nucleo}; os casos de threads padrão rodam soltos")
    print(f"tempos: mediana de {rodadas} rodadas quentes ({frias} frias; {rodadas_grande} no mês grande); "
          "as metas usam o tempo")
    print("        de parede, com a razão do tempo de CPU (usuário + sistema) ao lado: numa máquina disputada,")
    print("        ou com o escalonador dividindo a CPU entre os usuários, a de CPU é a que vale")
    if carga_inicio and carga_inicio[0] > (os.cpu_count() or 1):
        print("aviso: havia mais processos querendo CPU do que núcleos; os tempos de parede saem inflados")
    print()
    tabela(f"{milhar(mes.nfe)} NF-e, cache quente",
           [(piso, False), (pug, False), (pug_min, True), (conciliar, True), (auditar, False),
            (conciliar_1, True), (auditar_1, False), (conciliar_zip_1, False)], piso, pug_min)
    print(f"{milhar(mes.nfe)} NF-e já na memória, só a análise (a leitura para a memória fica fora da conta)")
    cab = f"{'caso':<30}{'mediana s':>10}{'GB/s':>8}{'CPU s':>8}{'GB/s CPU':>10}"
    print(cab)
    print("-" * len(cab))
    for caso in analise:
        if caso.motivo:
            print(f"{caso.rotulo:<30}  {caso.motivo}")
            continue
        print(f"{caso.rotulo:<30}{fmt_s(caso.mediana()):>10}{caso.gbs() or 0:>8.2f}{fmt_s(caso.mediana_cpu()):>8}"
              f"{caso.gbs(cpu=True) or 0:>10.2f}")
    print()
    if despejar:
        tabela(f"{milhar(mes.nfe)} NF-e, cache frio", [(piso, False), (conciliar, False)], piso, frio=True)
    else:
        print("cache frio não medido: nenhum despejo funcionou aqui\n")
    if mes_grande:
        tabela(f"{milhar(mes_grande.nfe)} NF-e, cache quente", [(piso_g, False), (conciliar_g, False),
                                                               (auditar_g, False)], piso_g)
    if auditar_a:
        print(f"{milhar(mes_achados.nfe)} NF-e com {milhar(mes_achados.manifesto['xml']['itens_sem_ibscbs'])} "
              "achados do Bloco A, uma execução")
        m = auditar_a.aquecimento
        print(f"  auditar: {m.segundos:.1f} s, status {m.status}, RSS de pico {auditar_a.rss_mb():.1f} MB")
        if "abas" in relato_achados:
            abas = ", ".join(f"{nome}: {milhar(n)}" for nome, n in relato_achados["abas"].items())
            print(f"  planilha: {abas or 'nenhuma aba do Bloco A'} (contadas em {relato_achados['segundos']:.1f} s)")
        if auditar_a.motivo:
            print(f"  {auditar_a.motivo}")
        print()

    cpu_por_nfe = None
    if mes_grande and auditar.motivo is None and auditar_g.motivo is None:
        t20, t200 = auditar.mediana() / mes.nfe, auditar_g.mediana() / mes_grande.nfe
        c20, c200 = auditar.mediana_cpu() / mes.nfe, auditar_g.mediana_cpu() / mes_grande.nfe
        p20, p200 = piso.mediana_cpu() / mes.nfe, piso_g.mediana_cpu() / mes_grande.nfe
        cpu_por_nfe = razao(c200, c20)
        print(f"por NF-e: auditar {c20 * 1e6:.1f} µs de CPU com {milhar(mes.nfe)}, {c200 * 1e6:.1f} µs com "
              f"{milhar(mes_grande.nfe)} ({c200 / c20:.2f}×); de parede {t20 * 1e6:.1f} e {t200 * 1e6:.1f} µs "
              f"({t200 / t20:.2f}×); CPU do piso {p20 * 1e6:.1f} e {p200 * 1e6:.1f} µs ({razao(p200, p20) or 0:.2f}×)")
        rss20, rss200 = auditar.rss_mb(), auditar_g.rss_mb()
        print(f"memória de pico do auditar: {rss20:.1f} MB com {milhar(mes.nfe)} ({rss20 * 1e3 / mes.nfe:.2f} KB "
              f"por NF-e), {rss200:.1f} MB com {milhar(mes_grande.nfe)} ({rss200 * 1e3 / mes_grande.nfe:.2f} KB "
              f"por NF-e); {(rss200 - rss20) * 1e3 / (mes_grande.nfe - mes.nfe):.2f} KB a mais por NF-e a mais")
        print()

    # ---------------- metas
    # A meta vale pela mediana do tempo de parede; a razão do tempo de CPU e a entre as melhores
    # rodadas vão ao lado, para ver quanto do resultado é o estado da máquina (nela um núcleo
    # chega a ficar 1,7× mais lento).
    def melhor(caso, ref, frio=False):
        return razao(caso.minimo(frio), ref.minimo(frio)) if caso.motivo is None and ref.motivo is None else None

    def cpu(caso, ref):
        return razao(caso.mediana_cpu(), ref.mediana_cpu()) if caso.motivo is None and ref.motivo is None else None

    def x(v):
        return f"{v:g}"

    def meta_razao(rotulo, caso, ref, limite):
        return (rotulo, razao(caso.mediana(), ref.mediana()), limite, "×", caso, melhor(caso, ref), cpu(caso, ref))

    n20 = milhar(mes.nfe)
    ler_nfe = analise[0]
    metas = [
        meta_razao(f"{n20}: conciliar ≤ {x(META_CONCILIAR_PISO)}× piso", conciliar, piso, META_CONCILIAR_PISO),
        meta_razao(f"{n20}: auditar ≤ {x(META_AUDITAR_PISO)}× piso", auditar, piso, META_AUDITAR_PISO),
        meta_razao(f"{n20}, 1 thread: conciliar ≤ {x(META_CONCILIAR_PISO_1)}× piso", conciliar_1, piso,
                   META_CONCILIAR_PISO_1),
        meta_razao(f"{n20}, 1 thread: auditar ≤ {x(META_AUDITAR_PISO_1)}× piso", auditar_1, piso,
                   META_AUDITAR_PISO_1),
        meta_razao(f"{n20}, 1 thread: conciliar ≤ {x(META_CONCILIAR_PUGIXML)}× pugixml parse_minimal", conciliar_1,
                   pug_min, META_CONCILIAR_PUGIXML),
        meta_razao(f"{n20}, 1 thread: .zip ≤ {x(META_ZIP_1)}× a pasta solta", conciliar_zip_1, conciliar_1,
                   META_ZIP_1),
        (f"{n20} na memória: ler_nfe ≥ {x(META_ANALISE_GBS)} GB/s", ler_nfe.gbs(), META_ANALISE_GBS, " GB/s",
         ler_nfe, None, ler_nfe.gbs(cpu=True)),
        (f"{n20}: RSS do auditar ≤ {x(META_AUDITAR_RSS_MB)} MB", auditar.rss_mb(), META_AUDITAR_RSS_MB, " MB", auditar,
         None, None),
        (f"{n20}: conciliar frio ≤ {x(META_FRIO)}× piso frio", razao(conciliar.mediana(True), piso.mediana(True)),
         META_FRIO, "×", conciliar, melhor(conciliar, piso, frio=True) if despejar else None, None),
    ]
    if mes_grande:
        ng = milhar(mes_grande.nfe)
        metas += [
            (f"{ng}: RSS do auditar ≤ {x(META_RSS_GRANDE_MB)} MB", auditar_g.rss_mb(), META_RSS_GRANDE_MB, " MB",
             auditar_g, None, None),
            (f"{ng} ÷ {n20}: CPU por NF-e do auditar ≤ {x(META_CPU_POR_NFE)}×", cpu_por_nfe, META_CPU_POR_NFE, "×",
             auditar_g if auditar_g.motivo else auditar, None, None),
        ]
    if auditar_a:
        na = milhar(mes_achados.manifesto["xml"]["itens_sem_ibscbs"])
        completa = 1.0 if auditar_a.motivo is None else None
        metas += [
            (f"{na} achados: RSS do auditar ≤ {x(META_RSS_ACHADOS_MB)} MB", auditar_a.rss_mb(), META_RSS_ACHADOS_MB,
             " MB", auditar_a, None, None),
            (f"{na} achados: planilha completa", completa, 1.0, "", auditar_a, None, None),
        ]
    print("metas (pela mediana do tempo de parede; ao lado, a razão do tempo de CPU e a entre as melhores rodadas):")
    tudo_certo = True
    largura = max(len(m[0]) for m in metas) + 2
    for rotulo, valor, limite, unidade, caso, valor_melhor, valor_cpu in metas:
        if valor is None:
            tudo_certo = False
            if caso.motivo:
                motivo = f"{caso.nome} {caso.resumo}"
            elif "frio" in rotulo:
                motivo = "nenhum despejo de cache funcionou"
            else:
                motivo = "sem medida"
            print(f"  {rotulo:<{largura}}{'—':>10}  FAIL  não medida: {motivo}")
            continue
        # A memória de pico vale até de uma execução que falhou, mas a meta não passa sem ela.
        # GB/s é o único valor que precisa ficar acima do limite.
        ok = (valor >= limite if unidade == " GB/s" else valor <= limite) and caso.motivo is None
        tudo_certo &= ok
        if unidade == "×":
            texto = f"{valor:.2f}×"
        elif unidade == " MB":
            texto = f"{valor:.1f} MB"
        elif unidade == " GB/s":
            texto = f"{valor:.2f} GB/s"
        else:
            texto = "sim"
        lados = []
        if valor_cpu is not None:
            lados.append(f"CPU {valor_cpu:.2f}{'×' if unidade == '×' else unidade}")
        if valor_melhor is not None:
            lados.append(f"melhor {valor_melhor:.2f}×")
        extra = f"   ({'; '.join(lados)})" if lados else ""
        if caso.motivo:
            extra = f"   ({caso.nome} {caso.resumo})"
        print(f"  {rotulo:<{largura}}{texto:>12}  {'PASS' if ok else 'FAIL'}{extra}")
    if pug.motivo or pug_min.motivo or any(c.motivo for c in analise[1:]):
        tudo_certo = False
    return 0 if tudo_certo else 1


if __name__ == "__main__":
    sys.exit(main())
