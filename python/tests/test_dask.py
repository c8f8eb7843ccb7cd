"""xmbox.dask.read_mbox on a local cluster of two worker processes: the
rows of the sequential reading, whatever the blocks."""
from __future__ import annotations

import pytest

import xmbox

distributed = pytest.importorskip("distributed")
pytest.importorskip("dask.dataframe")

import xmbox.dask  # noqa: E402


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as c, distributed.Client(c) as client:
        yield c, client
        xmbox.dask.shutdown()


def rows(frame) -> list[tuple]:
    return [tuple(r) for r in frame.itertuples(index=False)]


# How the frame reads a file's blocks, whatever the cluster: each in tasks
# of its own (as with fewer files than the cluster's threads), or the file
# read whole from its start and cut where the blocks start.
READINGS = {"blocks": 1 << 30, "whole": 1}


@pytest.fixture(params=READINGS, ids=READINGS.keys())
def reading(request, monkeypatch):
    monkeypatch.setattr(xmbox.dask, "_cluster_threads", lambda c: READINGS[request.param])
    return request.param


# Blocks far smaller than a message (on the tricky and nested mailboxes
# alone, to keep the tasks few: with these blocks the nested one's
# hand-overs lie blocks away, where a block's own reading never meets the
# mailbox's), about a message, and larger; None is a partition per file.
@pytest.mark.parametrize("blocksize, files", [(111, 2), (4000, None), (64 << 10, None),
                                              (None, None)])
def test_blocks_give_the_sequential_rows(cluster, generated, reading, blocksize, files):
    paths = generated[:files]
    expected = xmbox.to_pandas(paths)
    frame = xmbox.dask.read_mbox(paths, blocksize=blocksize)
    if blocksize is not None and blocksize < 1000:
        assert frame.npartitions > 50
    got = frame.compute()
    assert rows(got) == rows(expected)
    assert list(got.dtypes) == list(expected.dtypes)


def test_a_whole_files_blocks_hold_the_rows_whose_separator_is_in_them(cluster, generated,
                                                                        monkeypatch):
    monkeypatch.setattr(xmbox.dask, "_cluster_threads", lambda c: 1)
    path = generated[0]
    frame = xmbox.dask.read_mbox(path, blocksize=4000)
    expected = xmbox.to_pandas(path)
    separators = [0] + list(expected.end[:-1])
    for k, part in enumerate(frame.partitions):
        got = part.compute()
        inside = [i for i, s in enumerate(separators) if 4000 * k <= s < 4000 * (k + 1)]
        assert list(got.number) == [expected.number[i] for i in inside], k


def _reads_whole(frame) -> bool:
    return any("_whole_file_blocks" in str(key) for key in dict(frame.__dask_graph__()))


def test_files_are_read_whole_unless_the_cluster_has_threads_to_spare(cluster, generated,
                                                                      monkeypatch):
    # Two workers of a thread each: even one file is read whole.
    assert xmbox.dask._cluster_threads(cluster[1]) == 2
    assert _reads_whole(xmbox.dask.read_mbox(generated[:1], blocksize=4000))
    # Five threads: one file's blocks are read in tasks of their own, two
    # files whole.
    monkeypatch.setattr(xmbox.dask, "_cluster_threads", lambda c: 5)
    assert not _reads_whole(xmbox.dask.read_mbox(generated[:1], blocksize=4000))
    assert _reads_whole(xmbox.dask.read_mbox(generated[:2], blocksize=4000))


def test_a_scheduler_address_uses_that_cluster(cluster, generated):
    c, client = cluster
    frame = xmbox.dask.read_mbox(generated[0], blocksize=2000, scheduler=c.scheduler_address)
    assert xmbox.dask.client(c.scheduler_address).scheduler.address == c.scheduler_address
    assert rows(frame.compute()) == rows(xmbox.to_pandas(generated[0]))


def test_the_carried_set_renders_rows_of_later_blocks(cluster, generated):
    # The tricky mailbox's raw 8-bit Subjects are shown under the KOI8-R
    # set an earlier message selected, whichever block they fall in.
    frame = xmbox.dask.read_mbox(generated[0], blocksize=900).compute()
    raw = frame[frame.subject.str.contains("bytes")]
    assert len(raw) > 5 and all("\ufffd" not in s for s in raw.subject)
    assert set(raw.subject) == set(
        xmbox.to_pandas(generated[0]).query("subject.str.contains('bytes')").subject)


def test_missing_mailboxes_fail_at_once(cluster, tmp_path):
    with pytest.raises(xmbox.MailboxNotFoundError):
        xmbox.dask.read_mbox([tmp_path / "missing.mbox"])
    with pytest.raises(xmbox.MailboxIsADirectoryError):
        xmbox.dask.read_mbox([tmp_path])
