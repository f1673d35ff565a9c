"""Runs from two threads of one process: a clean run never reports the property errors of a run on
another thread, and a second simulation started while one runs is refused in one line pointing to sweep."""

import threading

import pytest

import refsim
from conftest import short_air_cooled


def faulty_model():
    # A secondary pressure of zero, at which the property library cannot evaluate the air: property
    # errors at every step, and a run that still ends.  (An unknown fluid name is refused at
    # initialisation, before any step.)
    model = short_air_cooled(stop_time=5.0)
    model["blocks"]["P_sec"]["value"] = [0.0]
    return model


def property_notes(result):
    return [n for n in result.notes if "property library" in n]


def outcome(model):
    try:
        return model.run(progress=False)
    except refsim.Error as e:
        return e


def test_the_clean_runs_notes_stay_clean_in_twenty_rounds(elsewhere):
    clean, faulty = refsim.Model(short_air_cooled(stop_time=5.0)), refsim.Model(faulty_model())
    baseline = clean.run(progress=False)
    assert property_notes(baseline) == [] and baseline.ok
    failing = outcome(faulty)
    assert property_notes(getattr(failing, "result", failing)), "the faulty model must make property errors"

    for _ in range(20):
        got = {}
        start = threading.Barrier(2)

        def go(name, model):
            start.wait()
            got[name] = outcome(model)

        threads = [threading.Thread(target=go, args=("clean", clean)),
                   threading.Thread(target=go, args=("faulty", faulty))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for name, result in got.items():
            if isinstance(result, refsim.Error) and "another refsim simulation is running" in str(result):
                assert "refsim.sweep" in str(result) and "\n" not in str(result)
                assert type(result) is refsim.Error
            elif name == "clean":
                assert isinstance(result, refsim.Result) and result.notes == baseline.notes
        # The faulty run on one thread, then the clean one on another: nothing carried over.
        after = {}
        first = threading.Thread(target=lambda: after.setdefault("faulty", outcome(faulty)))
        first.start()
        first.join()
        second = threading.Thread(target=lambda: after.setdefault("clean", outcome(clean)))
        second.start()
        second.join()
        assert after["clean"].notes == baseline.notes


def test_a_step_by_step_simulation_waits_for_no_other_thread(elsewhere):
    model = refsim.Model(short_air_cooled(stop_time=300.0))
    sim = model.simulation()
    running = threading.Event()
    result = {}

    def whole_run():
        def progress(t, stop):
            running.set()
        result["run"] = model.run(progress=progress)

    runner = threading.Thread(target=whole_run)
    runner.start()
    assert running.wait(60)
    with pytest.raises(refsim.Error, match="another refsim simulation is running in this process"):
        sim.advance_to(1.0)
    runner.join()
    assert result["run"].ok
    assert sim.advance_to(1.0) and sim.time == 1.0  # refused, not broken
    sim.finish()
