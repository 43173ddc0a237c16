{-# LANGUAGE BangPatterns #-}
-- hash: the 64-bit FNV-1a hash of the decimal digits of 1 to N (each number's digits from the
-- last to the first), in 32-bit integers: the state is four 16-bit limbs, the exclusive or of a
-- byte is computed bit by bit, and the product by the 64-bit prime 2^40 + 435 limb by limb.
-- (Operators in arguments are evaluated before the call, as in the Zelk program: bang patterns.)

xor8 :: Int -> Int -> Int -> Int -> Int
xor8 !a !b !bit !acc = case bit == 256 of
  True -> acc
  False -> xor8 (a `quot` 2) (b `quot` 2) (bit * 2) (acc + bit * ((a + b) - ((a + b) `quot` 2) * 2))

mix :: Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int
mix !m !k !n !c !a3 !a2 !a1 !a0 =
  times m k n a3 a2 a1 ((a0 - (a0 - (a0 `quot` 256) * 256)) + xor8 (a0 - (a0 `quot` 256) * 256) c 1 0)

times :: Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int
times !m !k !n !a3 !a2 !a1 !a0 = low m k n a3 a2 a1 a0 (a0 * 435)

low :: Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int
low !m !k !n !a3 !a2 !a1 !a0 !t0 =
  low1 m k n a3 a2 a1 a0 (t0 - (t0 `quot` 65536) * 65536) (a1 * 435 + t0 `quot` 65536)

low1 :: Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int
low1 !m !k !n !a3 !a2 !a1 !a0 !r0 !t1 =
  low2 m k n a3 a2 a1 a0 r0 (t1 - (t1 `quot` 65536) * 65536) (a2 * 435 + t1 `quot` 65536)

low2 :: Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int
low2 !m !k !n !a3 !_a2 !a1 !a0 !r0 !r1 !t2 =
  high m k n a1 a0 r0 r1 (t2 - (t2 `quot` 65536) * 65536) (a3 * 435 + t2 `quot` 65536)

high :: Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int
high !m !k !n !a1 !a0 !r0 !r1 !r2 !t3 =
  high1 m k n a1 a0 r0 r1 (t3 - (t3 `quot` 65536) * 65536) (r2 + ((a0 * 256) - ((a0 * 256) `quot` 65536) * 65536))

high1 :: Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int
high1 !m !k !n !a1 !a0 !r0 !r1 !r3 !s2 =
  high2 m k n (s2 - (s2 `quot` 65536) * 65536) r1 r0 (r3 + (a1 * 256 + a0 `quot` 256) + s2 `quot` 65536)

high2 :: Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int
high2 !m !k !n !b2 !b1 !b0 !t3 = digits (m `quot` 10) k n (t3 - (t3 `quot` 65536) * 65536) b2 b1 b0

digits :: Int -> Int -> Int -> Int -> Int -> Int -> Int -> Int
digits !m !k !n !a3 !a2 !a1 !a0 = case m == 0 of
  True -> hashTo (k + 1) n a3 a2 a1 a0
  False -> mix m k n (48 + (m - (m `quot` 10) * 10)) a3 a2 a1 a0

hashTo :: Int -> Int -> Int -> Int -> Int -> Int -> Int
hashTo !k !n !a3 !a2 !a1 !a0 = case k > n of
  True -> ((a3 * 31 + a2) * 31 + a1) * 31 + a0
  False -> digits k k n a3 a2 a1 a0

main :: IO ()
main = print (hashTo 1 200000 52210 40164 33826 8997)
