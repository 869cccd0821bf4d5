#!/usr/bin/env python3
"""Benchmark do conferix: piso de leitura, pugixml, conciliar e auditar, lado a lado.

    python3 bench/rodar.py        (ou: make bench)

Instala o libpugixml-dev se faltar, compila o conferix em Release (build-release/) e os
programas de medição (bench/ -> build-bench/), gera o corpus fora da árvore do projeto se
ainda não existir e mede tudo numa só rodada. Só a biblioteca padrão do Python.

Variáveis de ambiente (todas opcionais):
    CONFERIX_CORPUS          pasta do corpus (padrão /tmp/conferix-corpus)
    CONFERIX_BENCH_NFE       quantas NF-e no corpus (padrão 20000)
    CONFERIX_BENCH_SEMENTE   semente do gerador (padrão 20260901)
    CONFERIX_BENCH_RODADAS   rodadas medidas por caso, quente (padrão 5; vale a mediana)
    CONFERIX_BENCH_FRIAS     rodadas frias por caso (padrão 3)
    CONFERIX_BENCH_DESPEJO   auto | fadvise | drop_caches (padrão auto: fadvise, e
                             drop_caches só se o fadvise não esvaziar o cache)
    CONFERIX_GEN_CORPUS      caminho do gen_corpus.py (padrão ../shared/bench/ do projeto)
    CONFERIX_BENCH_JOBS      processos de compilação (padrão 2)
    CONFERIX_BIN             executável medido (padrão build-release/cli/conferix)
    CONFERIX_BENCH_NUCLEO    núcleo em que todos os casos rodam (padrão: o mais rápido numa
                             calibração; "todos" deixa o escalonador escolher)

Saída: 0 quando todas as metas foram medidas e passaram; 1 quando alguma falhou, não pôde
ser medida (subcomando ainda indisponível) ou um programa deu erro.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

RAIZ = Path(__file__).resolve().parent.parent
BUILD_PRODUTO = RAIZ / "build-release"
BUILD_BENCH = RAIZ / "build-bench"

# Metas, como razões da mediana ao piso medido na mesma rodada.
META_CONCILIAR_PISO = 1.6
META_CONCILIAR_PUGIXML = 0.75
META_AUDITAR_PISO = 2.0
META_AUDITAR_RSS_MB = 100.0
META_FRIO = 1.2

INDISPONIVEL = "ainda não está disponível"


def env_int(nome, padrao):
    texto = os.environ.get(nome, "")
    if not texto:
        return padrao
    try:
        valor = int(texto)
    except ValueError:
        sys.exit(f"erro: {nome}={texto!r} não é um número inteiro")
    if valor < 1:
        sys.exit(f"erro: {nome} precisa ser pelo menos 1")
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
    etapa("compilando o conferix (Release) em build-release/")
    rodar_visivel(["cmake", "-S", str(RAIZ), "-B", str(BUILD_PRODUTO), "-DCMAKE_BUILD_TYPE=Release"],
                  stdout=subprocess.DEVNULL)
    # Só o executável: os testes não entram na medição.
    rodar_visivel(["cmake", "--build", str(BUILD_PRODUTO), "-j", str(jobs), "--target", "conferix"])
    etapa("compilando os programas de medição em build-bench/")
    rodar_visivel(["cmake", "-S", str(RAIZ / "bench"), "-B", str(BUILD_BENCH), "-DCMAKE_BUILD_TYPE=Release"],
                  stdout=subprocess.DEVNULL)
    rodar_visivel(["cmake", "--build", str(BUILD_BENCH), "-j", str(jobs)])


def preparar_corpus(pasta, quantidade, semente):
    pasta = Path(pasta).resolve()
    if pasta == RAIZ or RAIZ in pasta.parents:
        sys.exit(f"erro: o corpus ({pasta}) precisa ficar fora da árvore do projeto")
    manifesto = pasta / "manifest.json"
    if manifesto.exists():
        m = json.loads(manifesto.read_text())
        if m.get("count") == quantidade and m.get("seed") == semente:
            etapa(f"corpus já existe em {pasta}")
            return pasta, m
        etapa(f"o corpus em {pasta} é de outra quantidade ou semente; gerando de novo")
    gerador = os.environ.get("CONFERIX_GEN_CORPUS") or str(RAIZ.parent / "shared" / "bench" / "gen_corpus.py")
    if not Path(gerador).is_file():
        sys.exit(f"erro: gerador do corpus não encontrado em {gerador} (defina CONFERIX_GEN_CORPUS)")
    etapa(f"gerando {quantidade} NF-e em {pasta} (demora)")
    rodar_visivel([sys.executable, gerador, "--out", str(pasta), "--count", str(quantidade),
                   "--seed", str(semente)])
    return pasta, json.loads(manifesto.read_text())


# ---------------------------------------------------------------- medição

class Medida:
    def __init__(self, status, segundos, cpu, rss_kb):
        self.status, self.segundos, self.cpu, self.rss_kb = status, segundos, cpu, rss_kb


def medir(cmd, saida="/dev/null", erros="/dev/null"):
    r = subprocess.run([str(BUILD_BENCH / "medir"), "--saida", saida, "--erros", erros, "--"] + cmd,
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"erro: medir falhou: {r.stderr.strip()}")
    campos = dict(p.split("=", 1) for p in r.stdout.split())
    return Medida(int(campos["status"]), float(campos["segundos"]), float(campos["cpu"]), int(campos["rss_kb"]))


class Caso:
    """Um programa medido. `validar` olha a rodada de aquecimento e devolve None quando está
    tudo certo, ou o motivo de o caso não entrar na medição."""

    def __init__(self, nome, cmd, validar, status_aceitos=(0,), antes=None):
        self.nome, self.cmd, self.validar = nome, cmd, validar
        self.status_aceitos = status_aceitos
        self.antes = antes or (lambda: None)
        self.motivo = None          # preenchido quando o caso fica de fora
        self.resumo = None          # o mesmo, curto, para a lista de metas
        self.indisponivel = False   # de fora porque o subcomando ainda não existe
        self.status = None
        self.quentes, self.frias = [], []

    def aquecer(self, tmp):
        saida, erros = str(tmp / f"{self.nome}.out"), str(tmp / f"{self.nome}.err")
        self.antes()
        m = medir(self.cmd, saida, erros)
        texto_saida = Path(saida).read_text(errors="replace")
        texto_erros = Path(erros).read_text(errors="replace")
        if INDISPONIVEL in texto_saida or INDISPONIVEL in texto_erros:
            linha = next((l for l in (texto_erros + texto_saida).splitlines() if INDISPONIVEL in l), "")
            self.indisponivel = True
            self.resumo = "indisponível"
            self.motivo = f"indisponível (status {m.status}: \"{linha.strip()}\")"
            return
        if m.status not in self.status_aceitos:
            primeira = (texto_erros.strip().splitlines() or ["sem mensagem"])[0]
            self.motivo = f"falhou com status {m.status}: {primeira}"
            self.resumo = f"falhou (status {m.status})"
            return
        self.motivo = self.validar(texto_saida)
        if self.motivo:
            self.resumo = self.motivo.split(" (")[0]
        self.status = m.status

    def medir(self, frio=False):
        self.antes()
        m = medir(self.cmd)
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

    def rss_mb(self):
        ms = self.quentes + self.frias
        return max(m.rss_kb for m in ms) * 1024 / 1e6 if ms else None


def campos_linha(texto):
    linha = texto.strip().splitlines()[-1] if texto.strip() else ""
    return dict(p.split("=", 1) for p in linha.split() if "=" in p)


def validar_piso(manifesto):
    esperado_arquivos = manifesto["xml"]["files"] + 1
    esperado_bytes = manifesto["xml"]["bytes"] + manifesto["efd"]["bytes"]

    def validar(texto):
        c = campos_linha(texto)
        if c.get("arquivos") != str(esperado_arquivos) or c.get("bytes") != str(esperado_bytes):
            return (f"leu arquivos={c.get('arquivos')} bytes={c.get('bytes')}, esperado "
                    f"{esperado_arquivos} e {esperado_bytes}")
        return None
    return validar


def validar_pugixml(manifesto):
    x = manifesto["xml"]
    esperado = {"itens": str(x["items"]), "vnf_cents": str(x["vnf_cents"]), "hash": x["hash"], "falhas": "0"}

    def validar(texto):
        c = campos_linha(texto)
        errados = [f"{k}={c.get(k)} (manifesto: {v})" for k, v in esperado.items() if c.get(k) != v]
        return "soma de conferência diferente: " + ", ".join(errados) if errados else None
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


# ---------------------------------------------------------------- cache frio

def residencia(corpus):
    r = subprocess.run([str(BUILD_BENCH / "cache_corpus"), "residente", str(corpus)],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return None
    c = campos_linha(r.stdout)
    return int(c["residentes"]) / max(1, int(c["paginas"]))


def despejar_fadvise(corpus):
    r = subprocess.run([str(BUILD_BENCH / "cache_corpus"), "despejar", str(corpus)],
                       capture_output=True, text=True)
    return r.returncode == 0


def despejar_drop_caches(_corpus):
    # Esvazia o cache de páginas da máquina inteira: só com root e /proc/sys gravável.
    try:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("1\n")
        return True
    except OSError:
        return False


METODOS = {"fadvise": despejar_fadvise, "drop_caches": despejar_drop_caches}


def escolher_despejo(corpus, pedido):
    """Devolve (nome, função, relato). Um método só vale se, depois dele, quase nada do
    corpus continuar em cache (conferido com mincore)."""
    ordem = ["fadvise", "drop_caches"] if pedido == "auto" else [pedido]
    relatos = []
    for nome in ordem:
        if not METODOS[nome](corpus):
            relatos.append(f"{nome}: não permitido aqui")
            continue
        fracao = residencia(corpus)
        if fracao is None:
            relatos.append(f"{nome}: não deu para conferir o cache (mincore)")
            continue
        relatos.append(f"{nome}: {fracao * 100:.1f}% do corpus em cache depois do despejo")
        if fracao < 0.05:
            return nome, METODOS[nome], "; ".join(relatos)
    return None, None, "; ".join(relatos)


# ---------------------------------------------------------------- relatório

def fmt_s(v):
    return f"{v:.3f}" if v is not None else "—"


def fmt_x(v):
    return f"{v:.2f}×" if v is not None else "—"


def razao(a, b):
    return a / b if a is not None and b else None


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
    """Prende o benchmark (e os filhos) a um só núcleo, o mesmo para todos os casos.

    Numa máquina virtual os núcleos não valem o mesmo: um vizinho no mesmo núcleo físico
    deixa um deles bem mais lento, e o trabalho de CPU sofre mais que o de chamadas ao
    sistema. Sem prender, cada caso cai num núcleo e as razões viram sorteio."""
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
        os.sched_setaffinity(0, {nucleo})
        return nucleo, f"núcleo {nucleo} (CONFERIX_BENCH_NUCLEO)"
    tempos = {n: calibrar(n) for n in disponiveis}
    nucleo = min(tempos, key=tempos.get)
    os.sched_setaffinity(0, {nucleo})
    detalhe = ", ".join(f"{n}: {t * 1000:.0f} ms" for n, t in sorted(tempos.items()))
    return nucleo, f"núcleo {nucleo}, o mais rápido na calibração ({detalhe})"


def carga():
    try:
        return os.getloadavg()
    except OSError:
        return None


def main():
    corpus_pedido = os.environ.get("CONFERIX_CORPUS") or "/tmp/conferix-corpus"
    quantidade = env_int("CONFERIX_BENCH_NFE", 20000)
    semente = env_int("CONFERIX_BENCH_SEMENTE", 20260901)
    rodadas = env_int("CONFERIX_BENCH_RODADAS", 5)
    frias = env_int("CONFERIX_BENCH_FRIAS", 3)
    jobs = env_int("CONFERIX_BENCH_JOBS", 2)
    despejo = os.environ.get("CONFERIX_BENCH_DESPEJO") or "auto"
    if despejo != "auto" and despejo not in METODOS:
        sys.exit(f"erro: CONFERIX_BENCH_DESPEJO={despejo!r}: use auto, fadvise ou drop_caches")

    instalar_pugixml()
    compilar(jobs)
    corpus, manifesto = preparar_corpus(corpus_pedido, quantidade, semente)
    xml, efd = str(corpus / "xml"), str(corpus / "efd.txt")
    conferix = os.environ.get("CONFERIX_BIN") or str(BUILD_PRODUTO / "cli" / "conferix")

    nucleo, relato_nucleo = escolher_nucleo()
    etapa(f"afinidade: {relato_nucleo}")

    tmp = Path(tempfile.mkdtemp(prefix="conferix-bench-"))
    try:
        planilha = tmp / "rel.xlsx"
        piso = Caso("piso", [str(BUILD_BENCH / "piso"), xml, efd], validar_piso(manifesto))
        pug = Caso("pugixml", [str(BUILD_BENCH / "pugixml_dom"), xml, efd], validar_pugixml(manifesto))
        pug_min = Caso("pugixml_minimo", [str(BUILD_BENCH / "pugixml_dom"), "--minimo", xml, efd],
                       validar_pugixml(manifesto))
        # 1 é o status de uma conciliação que achou erros: resultado, não falha.
        conciliar = Caso("conciliar", [conferix, "conciliar", "--xmls", xml, "--efd", efd],
                         validar_saida_nao_vazia, status_aceitos=(0, 1))
        auditar = Caso("auditar", [conferix, "auditar", "--xmls", xml, "--efd", efd, "--saida", str(planilha)],
                       validar_planilha(planilha), status_aceitos=(0, 1),
                       antes=lambda: planilha.unlink(missing_ok=True))
        casos = [piso, pug, pug_min, conciliar, auditar]

        carga_inicio = carga()
        etapa(f"aquecendo ({manifesto['xml']['files']} NF-e, "
              f"{(manifesto['xml']['bytes'] + manifesto['efd']['bytes']) / 1e6:.0f} MB)")
        for caso in casos:
            caso.aquecer(tmp)
            print(f"   {caso.nome}: {caso.motivo or 'ok'}", flush=True)
        if piso.motivo:
            sys.exit(f"erro: o piso não leu o corpus: {piso.motivo}")
        medidos = [c for c in casos if c.motivo is None]

        etapa(f"{rodadas} rodadas quentes, casos alternados")
        for _ in range(rodadas):
            for caso in medidos:
                caso.medir()

        etapa("cache frio")
        nome_despejo, despejar, relato = escolher_despejo(corpus, despejo)
        print(f"   {relato}", flush=True)
        frios = [c for c in (piso, conciliar) if c.motivo is None]
        if despejar:
            etapa(f"{frias} rodadas frias (despejo por {nome_despejo} antes de cada uma)")
            for _ in range(frias):
                for caso in frios:
                    despejar(corpus)
                    caso.medir(frio=True)
        carga_fim = carga()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    # ---------------- tabela
    base = piso.mediana()
    base_fria = piso.mediana(frio=True)
    ref_pug = pug.mediana()
    print()
    print(f"corpus: {corpus}  ({manifesto['xml']['files']} NF-e, "
          f"{manifesto['xml']['bytes'] / 1e6:.1f} MB de XML, EFD {manifesto['efd']['bytes'] / 1e6:.1f} MB)")
    print(f"máquina: {os.cpu_count()} núcleos; carga média {carga_inicio[0]:.2f} no início, "
          f"{carga_fim[0]:.2f} no fim" if carga_inicio and carga_fim else f"máquina: {os.cpu_count()} núcleos")
    print(f"núcleo: {relato_nucleo}")
    print(f"tempos: mediana de {rodadas} rodadas quentes ({frias} frias); as metas usam o tempo de parede,")
    print("        CPU = usuário + sistema, só para comparar quando a máquina está disputada")
    if carga_inicio and carga_inicio[0] > (os.cpu_count() or 1):
        print("aviso: havia mais processos querendo CPU do que núcleos; os tempos de parede saem inflados")
    print()
    cab = (f"{'caso':<26}{'mediana s':>10}{'mín s':>8}{'× piso':>8}{'× pugixml':>10}"
           f"{'CPU s':>8}{'CPU × piso':>11}{'RSS MB':>8}")
    print(cab)
    print("-" * len(cab))

    def linha(rotulo, caso, frio=False, base_=None, base_cpu=None, pugixml=False):
        if caso.motivo:
            print(f"{rotulo:<26}  {caso.motivo}")
            return
        med = caso.mediana(frio)
        if med is None:
            print(f"{rotulo:<26}  sem rodadas frias")
            return
        rx = fmt_x(razao(med, base_))
        rp = fmt_x(razao(med, ref_pug)) if pugixml else ""
        rss = "" if frio else f"{caso.rss_mb():.1f}"
        cpu = caso.mediana_cpu(frio)
        rc = fmt_x(razao(cpu, base_cpu))
        print(f"{rotulo:<26}{fmt_s(med):>10}{fmt_s(caso.minimo(frio)):>8}{rx:>8}{rp:>10}"
              f"{fmt_s(cpu):>8}{rc:>11}{rss:>8}")

    cpu_base, cpu_fria = piso.mediana_cpu(), piso.mediana_cpu(frio=True)
    linha("piso (listar e ler)", piso, base_=base, base_cpu=cpu_base)
    linha("pugixml parse_default", pug, base_=base, base_cpu=cpu_base)
    linha("pugixml parse_minimal", pug_min, base_=base, base_cpu=cpu_base, pugixml=True)
    linha("conferix conciliar", conciliar, base_=base, base_cpu=cpu_base, pugixml=True)
    linha("conferix auditar", auditar, base_=base, base_cpu=cpu_base)
    if despejar:
        linha("piso, cache frio", piso, frio=True, base_=base_fria, base_cpu=cpu_fria)
        linha("conciliar, cache frio", conciliar, frio=True, base_=base_fria, base_cpu=cpu_fria)
    else:
        print(f"{'cache frio':<26}  não medido: nenhum despejo funcionou aqui")
    print()

    # ---------------- metas
    def rss_auditar():
        return auditar.rss_mb() if auditar.motivo is None else None

    # A meta vale pela mediana; a razão entre as melhores rodadas vai ao lado, só para ver
    # quanto do resultado é o estado da máquina (nela um núcleo chega a ficar 1,7× mais lento).
    def melhor(caso, ref, frio=False):
        return razao(caso.minimo(frio), ref.minimo(frio)) if caso.motivo is None and ref.motivo is None else None

    metas = [
        ("1. conciliar ≤ 1.6× piso", razao(conciliar.mediana(), base), META_CONCILIAR_PISO, "×", conciliar,
         melhor(conciliar, piso)),
        ("1. conciliar ≤ 0.75× pugixml", razao(conciliar.mediana(), ref_pug), META_CONCILIAR_PUGIXML, "×",
         conciliar, melhor(conciliar, pug_min)),
        ("2. auditar ≤ 2× piso", razao(auditar.mediana(), base), META_AUDITAR_PISO, "×", auditar,
         melhor(auditar, piso)),
        ("3. RSS de pico do auditar ≤ 100 MB", rss_auditar(), META_AUDITAR_RSS_MB, " MB", auditar, None),
        ("4. conciliar frio ≤ 1.2× piso frio", razao(conciliar.mediana(True), base_fria), META_FRIO, "×",
         conciliar, melhor(conciliar, piso, frio=True) if despejar else None),
    ]
    print("metas (pela mediana; entre parênteses, a razão entre as melhores rodadas):")
    tudo_certo = True
    for rotulo, valor, limite, unidade, caso, valor_melhor in metas:
        if valor is None:
            tudo_certo = False
            motivo = f"{caso.nome} {caso.resumo}" if caso.motivo else "nenhum despejo de cache funcionou"
            print(f"  {rotulo:<38}{'—':>10}  não medida: {motivo}")
            continue
        ok = valor <= limite
        tudo_certo &= ok
        texto = f"{valor:.2f}{unidade}" if unidade == "×" else f"{valor:.1f}{unidade}"
        extra = f"   (melhor {valor_melhor:.2f}×)" if valor_melhor is not None else ""
        print(f"  {rotulo:<38}{texto:>10}  {'PASS' if ok else 'FAIL'}{extra}")
    if pug.motivo or pug_min.motivo:
        tudo_certo = False
    return 0 if tudo_certo else 1


if __name__ == "__main__":
    sys.exit(main())
